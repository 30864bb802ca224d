#include "output/capture/video_codec.h"

#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace sav {

namespace {

// FFV1 splits each picture into slices that are coded on threads of their own; 16 slices on
// 8 threads keeps the cores busy on 320x200 pictures, and version 3 stores a CRC per slice.
constexpr int kFfv1Slices = 16;
constexpr int kFfv1Threads = 8;
// The lossy codecs' constant quality at each --quality, in the order of VideoQuality
// (bench/video_quality.sh measures size, PSNR and SSIM of each against the exact scaling).
struct LossyQuality {
  const char* x264_crf;
  const char* vp9_crf;
};
constexpr LossyQuality kLossy[] = {{"17", "28"}, {"22", "36"}, {"27", "42"}};
// H.264 in .mp4, High profile: "faster" (CABAC, B-frames, 8x8 transforms) at crf 22 gives the
// example 38 MB at 46 dB where "ultrafast" at crf 18 gave 135 MB, and still encodes 1440x1080
// at twice the show's speed on a loaded machine; "veryfast" needs 40 MB for 45 dB, "fast" is a
// tenth smaller at half the speed. Tuned for PSNR (no psycho-visual shifts of detail, no
// adaptive quantisation): 0.8 dB more for 2 percent more bytes. Key frames coded finer (ipratio 3
// against 1.4) keep the stills and slow fades clean for a percent or two of the bytes, since
// the moving effects' bits are in the other frames. A key frame at least every 250 frames
// (3.6 s) for seeking: 700 saved 1.4 percent.
constexpr const char* kX264Preset = "faster";
constexpr const char* kX264Tune = "psnr";
constexpr const char* kX264Params = "ipratio=3";
constexpr int kX264Keyint = 250;
// x264 keeps pictures per frame thread and for its look-ahead: at 1440x1080 its default of 1.5
// threads per core would take hundreds of megabytes more; 6 threads keep a render near 340 MB
// at "faster".
constexpr int kX264Threads = 6;
// Lossless x264 on 320x200 pictures: libavcodec's default is one thread; frame threads make it
// about 1.5 times as fast, best at three or four (more only wait on each other), and the
// stream stays the same bytes on every render.
constexpr int kX264RgbThreads = 4;
// VP9 at constant quality in libvpx's good-quality mode at its fastest speed (5), with row
// threads: at the quality of the .mp4 it gives a quarter to a third less, where the real-time
// mode gave twice its size, but at a fifth of the real-time mode's speed (under half the
// show's). No frames are held back for look-ahead, which at this size would cost 3 MB each.
constexpr const char* kVp9Deadline = "good";
constexpr const char* kVp9Speed = "5";
constexpr const char* kVp9Lag = "0";
constexpr int kVp9Threads = 4;
// Lossy audio at rates that keep square waves and noise free of audible artefacts.
constexpr int64_t kAacBitRate = 192'000;
constexpr int64_t kOpusBitRate = 160'000;
constexpr int kOpusRate = 48'000;  // the only rate Opus codes natively

CodecContext Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return nullptr;
}

CodecContext Allocate(const char* name, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) return Fail(error, std::string("this FFmpeg has no ") + name + " encoder");
  CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx) return Fail(error, "out of memory");
  return ctx;
}

CodecContext Open(CodecContext ctx, AVDictionary* options, std::string* error) {
  // A failed open leaves the context without its codec: the name is taken first.
  const AVCodec* codec = ctx->codec;
  const int rc = avcodec_open2(ctx.get(), codec, &options);
  av_dict_free(&options);
  if (rc < 0) {
    return Fail(error,
                std::string("cannot open the ") + codec->name + " encoder: " + AvErrorText(rc));
  }
  return ctx;
}

}  // namespace

CodecContext OpenVideoEncoder(const VideoEncoderRequest& request, std::string* error) {
  const bool lossless = request.container == VideoContainer::kMatroska;
  const char* name = !lossless
                         ? (request.container == VideoContainer::kMp4 ? "libx264" : "libvpx-vp9")
                     : request.codec == VideoCodec::kX264Rgb ? "libx264rgb"
                                                             : "ffv1";
  CodecContext ctx = Allocate(name, error);
  if (!ctx) return nullptr;
  ctx->width = request.width;
  ctx->height = request.height;
  ctx->time_base = request.time_base;
  ctx->framerate = request.frame_rate;
  ctx->sample_aspect_ratio = request.sample_aspect;
  // Two renders of one show give the same bytes: no version strings, no random identifiers.
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  if (request.global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (lossless) {
    ctx->pix_fmt = AV_PIX_FMT_0RGB32;
    if (request.codec == VideoCodec::kX264Rgb) {
      ctx->thread_count = kX264RgbThreads;
      av_dict_set(&options, "preset", "ultrafast", 0);
      av_dict_set(&options, "qp", "0", 0);
    } else {
      ctx->level = 3;
      ctx->thread_count = kFfv1Threads;
      ctx->thread_type = FF_THREAD_SLICE;
      av_dict_set_int(&options, "slices", kFfv1Slices, 0);
    }
  } else {
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // The scaler converts with the BT.601 matrix in limited range; say so in the stream.
    ctx->colorspace = AVCOL_SPC_SMPTE170M;
    ctx->color_primaries = AVCOL_PRI_SMPTE170M;
    ctx->color_trc = AVCOL_TRC_SMPTE170M;
    ctx->color_range = AVCOL_RANGE_MPEG;
    const LossyQuality& lossy = kLossy[static_cast<int>(request.quality)];
    if (request.container == VideoContainer::kMp4) {
      ctx->thread_count = kX264Threads;
      ctx->gop_size = kX264Keyint;
      av_dict_set(&options, "preset", kX264Preset, 0);
      av_dict_set(&options, "tune", kX264Tune, 0);
      av_dict_set(&options, "crf", lossy.x264_crf, 0);
      av_dict_set(&options, "x264-params", kX264Params, 0);
    } else {
      ctx->bit_rate = 0;
      av_dict_set(&options, "crf", lossy.vp9_crf, 0);
      av_dict_set(&options, "cpu-used", kVp9Speed, 0);
      av_dict_set(&options, "row-mt", "1", 0);
      av_dict_set(&options, "deadline", kVp9Deadline, 0);
      av_dict_set(&options, "lag-in-frames", kVp9Lag, 0);
      av_dict_set(&options, "tile-columns", "2", 0);  // four columns of tiles: one a thread
      ctx->thread_count = kVp9Threads;
    }
  }
  return Open(std::move(ctx), options, error);
}

CodecContext OpenAudioEncoder(VideoContainer container, bool global_header, std::string* error) {
  const char* name = container == VideoContainer::kMatroska ? "flac"
                     : container == VideoContainer::kMp4    ? "aac"
                                                            : "libopus";
  CodecContext ctx = Allocate(name, error);
  if (!ctx) return nullptr;
  av_channel_layout_default(&ctx->ch_layout, 2);
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  if (global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  switch (container) {
    case VideoContainer::kMp4:
      ctx->sample_rate = kAudioRate;
      ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
      ctx->bit_rate = kAacBitRate;
      break;
    case VideoContainer::kWebm:
      ctx->sample_rate = kOpusRate;
      ctx->sample_fmt = AV_SAMPLE_FMT_S16;
      ctx->bit_rate = kOpusBitRate;
      break;
    default:
      ctx->sample_rate = kAudioRate;
      ctx->sample_fmt = AV_SAMPLE_FMT_S16;
      break;
  }
  ctx->time_base = AVRational{1, ctx->sample_rate};
  return Open(std::move(ctx), nullptr, error);
}

}  // namespace sav
