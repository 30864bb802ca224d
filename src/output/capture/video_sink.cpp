// The video as a sink: the container writer. It turns scan-outs into pictures of the encoder's
// pixel format (sharp_scaler.h), audio into the encoder's samples, and muxes the packets with
// exact timestamps. The codecs and their settings are in video_codec.cpp.
//
// A frame's stages: the scan-out (palette indices and 6-bit DAC, shared with the other sinks)
// -> the palette as 8-bit colour, or as BT.601 Y, Cb, Cr for the 4:2:0 codecs -> the picture
// of the output size (a straight conversion at 320x200, else the sharp scaler's tables per
// plane, chroma at half size), all on the sink's thread -> the encoder and packets rescaled to
// the stream's time base, on the encoding thread, which also encodes the audio in order.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
}

#include "host/retrace.h"
#include "output/capture/sharp_scaler.h"
#include "output/capture/sinks.h"
#include "output/capture/video_codec.h"
#include "output/staged_file.h"

namespace sav {

namespace {

// Every scan-out's time is a whole number of these units: the dot clock's ticks per second
// over their common divisor with a scan-out period (800 x 449 ticks), so 1/125,875 s, and a
// scan-out period is 1,796 of them.
constexpr int64_t kUnitTicks = std::gcd(kTicksPerSecond, kTicksPerScanout);
constexpr AVRational kScanoutTimeBase{1, static_cast<int>(kTicksPerSecond / kUnitTicks)};
constexpr AVRational kScanoutRate{static_cast<int>(kTicksPerSecond / kUnitTicks),
                                  static_cast<int>(kTicksPerScanout / kUnitTicks)};
// The sharing containers' default: 1440x1080 is 4:3 at the height video sites keep sharpest.
constexpr int kSharingWidth = 1440;
constexpr int kSharingHeight = 1080;
// Pictures made ready ahead of the encoder: enough that scaling the next picture overlaps with
// encoding this one, few enough (2.3 MB each at 1440x1080) to stay out of the memory budget.
constexpr std::size_t kPicturesAhead = 4;
// Audio frames a lossless codec that takes any size gets at once.
constexpr int kAudioFrameSize = 4096;

// The muxer writes through an I/O context of our own on the staged file's descriptor, so that
// nothing reopens the output by its name.
void FreeOutputIo(AVIOContext*& io) {
  if (io == nullptr) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

struct FormatFree {
  void operator()(AVFormatContext* f) const {
    FreeOutputIo(f->pb);
    avformat_free_context(f);
  }
};

int WriteToStaged(void* opaque, uint8_t* bytes, int size) {
  StagedFile& file = *static_cast<StagedFile*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(file.fd(), bytes + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.NoteWriteError(errno);
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

int64_t SeekInStaged(void* opaque, int64_t offset, int whence) {
  const StagedFile& file = *static_cast<const StagedFile*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(file.fd(), &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(file.fd(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

constexpr int kOutputIoBufferSize = 1 << 16;

AVIOContext* OpenOutputIo(StagedFile& file) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputIoBufferSize));
  if (buffer == nullptr) return nullptr;
  // A device or FIFO cannot seek: the muxer then writes what it can without going back.
  const bool seekable = ::lseek(file.fd(), 0, SEEK_CUR) >= 0;
  AVIOContext* io = avio_alloc_context(buffer, kOutputIoBufferSize, 1, &file, nullptr,
                                       WriteToStaged, seekable ? SeekInStaged : nullptr);
  if (io == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  return io;
}

struct PoolFree {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using Lut = std::array<std::array<uint8_t, 256>, 4>;

class VideoSink final : public CaptureSink {
 public:
  explicit VideoSink(const VideoSettings& settings)
      : settings_(settings), container_(ContainerFor(settings.path)) {}

  ~VideoSink() override { StopEncoding(); }
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;

  bool Start(std::string* error) override;
  void AddFrame(const CapturedFrame& frame) override;
  void AddAudio(std::span<const int16_t> interleaved) override;
  bool Finish(const CaptureEnd& end, std::string* error) override;

 private:
  // Either thread may fail; the first reason is kept.
  bool Fail(const std::string& why) {
    std::lock_guard lock(error_mutex_);
    if (error_.empty()) error_ = "writing '" + settings_.path.string() + "' failed: " + why;
    failed_.store(true);
    return false;
  }
  // Memory that ran out on either thread: the reason was made when there was memory.
  void FailOutOfMemory() {
    std::lock_guard lock(error_mutex_);
    if (error_.empty()) error_.swap(out_of_memory_);
    failed_.store(true);
  }
  bool failed() const { return failed_.load(); }

  // Two stages: the sink's own thread makes the pictures (the scaler), the encoding thread
  // encodes them and the audio, in the order they came, and is the only one that muxes.
  struct Task {
    AVFrame* picture = nullptr;  // owned by the task; or
    std::vector<int16_t> audio;  // or neither: the end
  };
  void Queue(Task task);
  void RunEncoding();
  void StopEncoding();
  void EncodeAudio(std::span<const int16_t> interleaved);
  bool OpenStreams(std::string* error);
  bool OpenPicturePool();
  void EncodePicture(const CapturedFrame& frame, int64_t pts);
  void FillPicture(const Scanout& scanout, AVFrame& picture);
  bool SendVideo(AVFrame* picture);
  bool SendAudio(AVFrame* samples);
  bool Drain(AVCodecContext* ctx, AVStream* stream, int64_t duration);
  bool EncodeAudioFrames(bool flush);
  // Whether output frame k at the chosen rate comes before `tick`. Its time k x den / num s
  // is compared in whole ticks: x < tick exactly when floor(x) < tick.
  bool OutputFrameBefore(int64_t k, int64_t tick) const {
    return av_rescale_rnd(k, int64_t{fps_.den} * kTicksPerSecond, fps_.num, AV_ROUND_DOWN) < tick;
  }

  VideoSettings settings_;
  StagedFile staged_;
  VideoContainer container_;
  std::mutex error_mutex_;
  std::string error_;
  std::string out_of_memory_;
  std::atomic<bool> failed_{false};

  std::mutex tasks_mutex_;
  std::condition_variable tasks_changed_;
  std::deque<Task> tasks_;
  std::size_t pictures_queued_ = 0;
  std::thread encoder_;
  bool stop_encoding_ = false;  // under tasks_mutex_

  std::unique_ptr<AVFormatContext, FormatFree> format_;
  CodecContext video_;
  CodecContext audio_;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<AVFrame, FrameFree> samples_;
  std::unique_ptr<SwrContext, SwrFree> resampler_;
  std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
  int64_t audio_pts_ = 0;

  // The picture: where the 4:3 image goes in the output and how it is scaled.
  int width_ = 0;
  int height_ = 0;
  ScreenRect rect_;
  bool native_ = false;
  AVRational sample_aspect_{1, 1};
  // The pictures' buffers: each goes back to the pool when the encoder lets go of it, so a
  // render touches a handful of buffers and not fresh pages for every scan-out.
  std::unique_ptr<AVBufferPool, PoolFree> pool_;
  int linesize_[4] = {};
  std::vector<uint32_t> rgb_;  // a whole converted scan-out, when the frame's rows are padded
  std::unique_ptr<SharpScaler> full_;    // RGB, or luma
  std::unique_ptr<SharpScaler> chroma_;  // Cb and Cr at half size (4:2:0 only)

  // A chosen frame rate: output frame k shows the scan-out current at k / fps.
  Rational fps_;
  bool resample_ = false;
  int64_t next_output_ = 0;
  std::unique_ptr<CapturedFrame> current_;
};

bool VideoSink::Start(std::string* error) {
  out_of_memory_ = "writing '" + settings_.path.string() + "' failed: out of memory";
  if (!staged_.Open(settings_.path, error)) return false;
  if (!OpenStreams(error)) {
    format_.reset();
    staged_.Discard();
    return false;
  }
  try {
    encoder_ = std::thread([this] { RunEncoding(); });
  } catch (const std::system_error& e) {
    *error = "cannot write '" + settings_.path.string() + "': cannot start a thread: " + e.what();
    format_.reset();
    staged_.Discard();
    return false;
  }
  return true;
}

void VideoSink::Queue(Task task) {
  std::unique_lock lock(tasks_mutex_);
  if (task.picture != nullptr) {
    tasks_changed_.wait(lock, [&] { return pictures_queued_ < kPicturesAhead; });
    ++pictures_queued_;
  }
  tasks_.push_back(std::move(task));
  lock.unlock();
  tasks_changed_.notify_all();
}

void VideoSink::RunEncoding() {
  while (true) {
    std::unique_lock lock(tasks_mutex_);
    tasks_changed_.wait(lock, [&] { return !tasks_.empty() || stop_encoding_; });
    if (tasks_.empty()) return;  // stopped, with everything queued encoded
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    if (task.picture != nullptr) --pictures_queued_;
    lock.unlock();
    tasks_changed_.notify_all();
    try {
      if (task.picture != nullptr) {
        if (!failed()) SendVideo(task.picture);
      } else if (!task.audio.empty()) {
        if (!failed()) EncodeAudio(task.audio);
      }
    } catch (const std::bad_alloc&) {
      FailOutOfMemory();
    }
    if (task.picture == nullptr && task.audio.empty()) return;
    av_frame_free(&task.picture);
  }
}

void VideoSink::StopEncoding() {
  if (!encoder_.joinable()) return;
  // A flag, not a task: the encoder must stop also when memory has run out.
  {
    std::lock_guard lock(tasks_mutex_);
    stop_encoding_ = true;
  }
  tasks_changed_.notify_all();
  encoder_.join();
}

bool VideoSink::OpenStreams(std::string* error) {
  const std::string name = settings_.path.string();
  auto fail = [&](const std::string& why) {
    *error = "cannot write '" + name + "': " + why;
    return false;
  };
  const char* format_name = container_ == VideoContainer::kMp4    ? "mp4"
                            : container_ == VideoContainer::kWebm ? "webm"
                                                                  : "matroska";
  AVFormatContext* raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, format_name, nullptr);
  if (rc < 0 || raw == nullptr) return fail(AvErrorText(rc));
  format_.reset(raw);
  format_->flags |= AVFMT_FLAG_BITEXACT;
  const bool global_header = (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  const bool lossless = container_ == VideoContainer::kMatroska;
  width_ = settings_.width > 0 ? settings_.width : (lossless ? kScreenWidth : kSharingWidth);
  height_ = settings_.height > 0 ? settings_.height : (lossless ? kScreenHeight : kSharingHeight);
  native_ = width_ == kScreenWidth && height_ == kScreenHeight;
  rect_ = native_ ? ScreenRect{0, 0, width_, height_} : LetterboxRect(width_, height_);
  // The raw frame buffer keeps the monitor's tall pixels (5:6, shown at 4:3); an enlarged
  // picture has them corrected already.
  sample_aspect_ = native_ ? AVRational{5, 6} : AVRational{1, 1};
  if (!lossless) {
    // 4:2:0 chroma covers 2x2 pixels: the picture starts and ends on even positions.
    rect_ = {rect_.x & ~1, rect_.y & ~1, rect_.w & ~1, rect_.h & ~1};
  }

  fps_ = settings_.fps;
  resample_ = fps_.num > 0;
  VideoEncoderRequest request;
  request.container = container_;
  request.codec = settings_.codec;
  request.quality = settings_.quality;
  request.sample_aspect = sample_aspect_;
  request.width = width_;
  request.height = height_;
  request.time_base = resample_ ? AVRational{fps_.den, fps_.num} : kScanoutTimeBase;
  request.frame_rate = resample_ ? AVRational{fps_.num, fps_.den} : kScanoutRate;
  request.global_header = global_header;
  video_ = OpenVideoEncoder(request, error);
  if (!video_) return fail(*error);
  audio_ = OpenAudioEncoder(container_, global_header, error);
  if (!audio_) return fail(*error);

  video_stream_ = avformat_new_stream(format_.get(), nullptr);
  audio_stream_ = avformat_new_stream(format_.get(), nullptr);
  if (video_stream_ == nullptr || audio_stream_ == nullptr) return fail("out of memory");
  video_stream_->time_base = video_->time_base;
  video_stream_->avg_frame_rate = video_->framerate;
  video_stream_->sample_aspect_ratio = sample_aspect_;  // Matroska: as the display size
  audio_stream_->time_base = audio_->time_base;
  if (avcodec_parameters_from_context(video_stream_->codecpar, video_.get()) < 0 ||
      avcodec_parameters_from_context(audio_stream_->codecpar, audio_.get()) < 0) {
    return fail("out of memory");
  }

  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  SwrContext* swr = nullptr;
  rc = swr_alloc_set_opts2(&swr, &audio_->ch_layout, audio_->sample_fmt, audio_->sample_rate,
                           &stereo, AV_SAMPLE_FMT_S16, kAudioRate, 0, nullptr);
  if (rc < 0 || swr == nullptr || (rc = swr_init(swr)) < 0) {
    swr_free(&swr);
    return fail("cannot convert the audio: " + AvErrorText(rc));
  }
  resampler_.reset(swr);
  const int frame_size = audio_->frame_size > 0 ? audio_->frame_size : kAudioFrameSize;
  fifo_.reset(av_audio_fifo_alloc(audio_->sample_fmt, 2, frame_size));
  if (container_ == VideoContainer::kWebm) {
    // Matroska moves every block of an Opus track earlier by the codec's delay (its priming
    // samples, which the decoder drops), so the first sample is stamped that much later here
    // and lands at time 0.
    audio_pts_ = audio_->initial_padding;
  }
  if (!OpenPicturePool()) return fail("out of memory");
  packet_.reset(av_packet_alloc());
  samples_.reset(av_frame_alloc());
  if (!fifo_ || !packet_ || !samples_) return fail("out of memory");

  if (!native_) {
    const int channels = lossless ? 4 : 1;
    full_ = std::make_unique<SharpScaler>(rect_.w, rect_.h, channels);
    if (!lossless) chroma_ = std::make_unique<SharpScaler>(rect_.w / 2, rect_.h / 2, 2);
  }

  format_->pb = OpenOutputIo(staged_);
  if (format_->pb == nullptr) return fail("out of memory");
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The .mp4 writer reads its own output back by this name to move the index to the front.
  format_->url = av_strdup(staged_.writing_path().c_str());
  if (format_->url == nullptr) return fail("out of memory");
  AVDictionary* options = nullptr;
  // Players on the web start an .mp4 before all of it has arrived when its index comes first.
  if (container_ == VideoContainer::kMp4) {
    av_dict_set(&options, "movflags", "+faststart", 0);
    // The edit that places the first frame one scan-out period after time 0 is in the movie's
    // own time scale: in milliseconds by default, which would move every frame by 0.27 ms.
    av_dict_set(&options, "movie_timescale", std::to_string(kScanoutTimeBase.den).c_str(), 0);
  }
  if (container_ == VideoContainer::kWebm) {
    // Opus starts with priming samples stamped before time 0. The WebM writer stores them with
    // the codec's delay, so nothing needs moving; left to the generic rule, every stream would
    // be moved 6.5 ms later.
    av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
  }
  rc = avformat_write_header(format_.get(), &options);
  av_dict_free(&options);
  if (rc < 0) return fail(AvErrorText(rc));
  return true;
}

void VideoSink::FillPicture(const Scanout& scanout, AVFrame& picture) {
  const bool rgb = video_->pix_fmt == AV_PIX_FMT_0RGB32;
  if (native_ && rgb) {
    constexpr int kRowBytes = kScreenWidth * 4;
    if (picture.linesize[0] == kRowBytes) {
      ConvertScanout(scanout.video.data(), scanout.dac.data(),
                     reinterpret_cast<uint32_t*>(picture.data[0]));
      return;
    }
    rgb_.resize(kScreenBytes);
    ConvertScanout(scanout.video.data(), scanout.dac.data(), rgb_.data());
    for (int y = 0; y < kScreenHeight; ++y) {
      std::memcpy(picture.data[0] + y * picture.linesize[0], rgb_.data() + y * kScreenWidth,
                  kRowBytes);
    }
    return;
  }
  Lut lut{};
  PaletteTable pixels;
  BuildPaletteTable(scanout.dac.data(), kArgbPixels, pixels);
  for (int i = 0; i < 256; ++i) {
    if (rgb) {
      // 0RGB32 in memory on a little-endian machine: blue, green, red, then the unused byte.
      for (int c = 0; c < 4; ++c) lut[c][i] = static_cast<uint8_t>(pixels[i] >> (8 * c));
    } else {
      const int r = static_cast<int>(pixels[i] >> 16 & 0xFF);
      const int g = static_cast<int>(pixels[i] >> 8 & 0xFF);
      const int b = static_cast<int>(pixels[i] & 0xFF);
      // BT.601 in limited range, in integers as video tools do it.
      lut[0][i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      lut[1][i] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      lut[2][i] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
  if (rgb) {
    const bool bars = rect_.w != width_ || rect_.h != height_;
    if (bars) {
      for (int y = 0; y < height_; ++y) {
        std::fill_n(reinterpret_cast<uint32_t*>(picture.data[0] + y * picture.linesize[0]), width_,
                    0xFF000000u);
      }
    }
    uint8_t* origin = picture.data[0] + rect_.y * picture.linesize[0] + rect_.x * 4;
    const PlaneOut planes[4] = {{origin, 4, picture.linesize[0]},
                                {origin + 1, 4, picture.linesize[0]},
                                {origin + 2, 4, picture.linesize[0]},
                                {origin + 3, 4, picture.linesize[0]}};
    full_->Scale(scanout.video.data(), lut, planes);
    return;
  }
  if (rect_.w != width_ || rect_.h != height_) {
    for (int y = 0; y < height_; ++y)
      std::fill_n(picture.data[0] + y * picture.linesize[0], width_, 16);
    for (int p = 1; p <= 2; ++p) {
      for (int y = 0; y < height_ / 2; ++y) {
        std::fill_n(picture.data[p] + y * picture.linesize[p], width_ / 2, 128);
      }
    }
  }
  const PlaneOut luma{picture.data[0] + rect_.y * picture.linesize[0] + rect_.x, 1,
                      picture.linesize[0]};
  Lut chroma_lut{};
  chroma_lut[0] = lut[1];
  chroma_lut[1] = lut[2];
  const PlaneOut chroma[2] = {
      {picture.data[1] + rect_.y / 2 * picture.linesize[1] + rect_.x / 2, 1, picture.linesize[1]},
      {picture.data[2] + rect_.y / 2 * picture.linesize[2] + rect_.x / 2, 1, picture.linesize[2]}};
  if (native_) {
    // The raw frame buffer in 4:2:0: the scaler at 1:1 is a straight copy for luma and a 2x2
    // average for chroma.
    if (!full_) full_ = std::make_unique<SharpScaler>(rect_.w, rect_.h, 1);
    if (!chroma_) chroma_ = std::make_unique<SharpScaler>(rect_.w / 2, rect_.h / 2, 2);
  }
  full_->Scale(scanout.video.data(), lut, &luma);
  chroma_->Scale(scanout.video.data(), chroma_lut, chroma);
}

bool VideoSink::OpenPicturePool() {
  // Rows padded to 64 bytes, as av_frame_get_buffer lays them out for SIMD code.
  constexpr int kAlign = 64;
  if (av_image_fill_linesizes(linesize_, video_->pix_fmt, width_) < 0) return false;
  for (int& l : linesize_) l = FFALIGN(l, kAlign);
  const ptrdiff_t lines[4] = {linesize_[0], linesize_[1], linesize_[2], linesize_[3]};
  std::size_t planes[4] = {};
  if (av_image_fill_plane_sizes(planes, video_->pix_fmt, height_, lines) < 0) return false;
  // Room past the end for code that reads a whole vector at a row's last pixels.
  const std::size_t size = planes[0] + planes[1] + planes[2] + planes[3] + kAlign;
  pool_.reset(av_buffer_pool_init(size, nullptr));
  return pool_ != nullptr;
}

void VideoSink::EncodePicture(const CapturedFrame& frame, int64_t pts) {
  AVFrame* picture = av_frame_alloc();
  if (picture == nullptr || (picture->buf[0] = av_buffer_pool_get(pool_.get())) == nullptr) {
    av_frame_free(&picture);
    Fail("out of memory");
    return;
  }
  picture->format = video_->pix_fmt;
  picture->width = width_;
  picture->height = height_;
  picture->sample_aspect_ratio = sample_aspect_;
  std::copy_n(linesize_, 4, picture->linesize);
  av_image_fill_pointers(picture->data, video_->pix_fmt, height_, picture->buf[0]->data, linesize_);
  FillPicture(frame.scanout, *picture);
  picture->pts = pts;
  Queue(Task{picture, {}});
}

bool VideoSink::SendVideo(AVFrame* picture) {
  const int rc = avcodec_send_frame(video_.get(), picture);
  if (rc < 0) return Fail(AvErrorText(rc));
  // Each frame lasts one period of its rate: a scan-out period, or 1/fps.
  const int64_t duration = resample_ ? 1 : kScanoutRate.den;
  return Drain(video_.get(), video_stream_, duration);
}

bool VideoSink::SendAudio(AVFrame* samples) {
  const int rc = avcodec_send_frame(audio_.get(), samples);
  if (rc < 0) return Fail(AvErrorText(rc));
  return Drain(audio_.get(), audio_stream_, 0);
}

bool VideoSink::Drain(AVCodecContext* ctx, AVStream* stream, int64_t duration) {
  while (true) {
    int rc = avcodec_receive_packet(ctx, packet_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return Fail(AvErrorText(rc));
    if (duration > 0) packet_->duration = duration;
    av_packet_rescale_ts(packet_.get(), ctx->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    rc = av_interleaved_write_frame(format_.get(), packet_.get());
    if (rc < 0) return Fail(AvErrorText(rc));
  }
}

void VideoSink::AddFrame(const CapturedFrame& frame) try {
  if (failed()) return;
  if (!resample_) {
    // The retrace's show time in units of 1/125,875 s. Exact when the mode switch came at a
    // whole unit (it comes before the player's first wait, at time 0); rounded otherwise.
    EncodePicture(frame, (frame.tick + kUnitTicks / 2) / kUnitTicks);
    return;
  }
  if (!current_) {
    current_ = std::make_unique<CapturedFrame>();
    // The first output frame is the first moment at or after this scan-out.
    next_output_ =
        av_rescale_rnd(frame.tick, fps_.num, int64_t{fps_.den} * kTicksPerSecond, AV_ROUND_UP);
  } else {
    while (!failed() && OutputFrameBefore(next_output_, frame.tick)) {
      EncodePicture(*current_, next_output_++);
    }
  }
  *current_ = frame;
} catch (const std::bad_alloc&) {
  FailOutOfMemory();
}

void VideoSink::AddAudio(std::span<const int16_t> interleaved) try {
  if (failed() || interleaved.empty()) return;
  Queue(Task{nullptr, std::vector<int16_t>(interleaved.begin(), interleaved.end())});
} catch (const std::bad_alloc&) {
  FailOutOfMemory();
}

void VideoSink::EncodeAudio(std::span<const int16_t> interleaved) {
  const auto* in = reinterpret_cast<const uint8_t*>(interleaved.data());
  const int count = static_cast<int>(interleaved.size() / 2);
  const int room = swr_get_out_samples(resampler_.get(), count);
  if (room < 0 || av_audio_fifo_realloc(fifo_.get(), av_audio_fifo_size(fifo_.get()) + room) < 0) {
    Fail("out of memory");
    return;
  }
  // Convert straight into the FIFO's free space through a scratch frame.
  samples_->format = audio_->sample_fmt;
  samples_->nb_samples = room;
  av_channel_layout_copy(&samples_->ch_layout, &audio_->ch_layout);
  if (av_frame_get_buffer(samples_.get(), 0) < 0) {
    Fail("out of memory");
    return;
  }
  const int done = swr_convert(resampler_.get(), samples_->data, room, &in, count);
  if (done < 0) {
    Fail(AvErrorText(done));
    return;
  }
  av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples_->data), done);
  av_frame_unref(samples_.get());
  EncodeAudioFrames(false);
}

bool VideoSink::EncodeAudioFrames(bool flush) {
  const int frame_size = audio_->frame_size > 0 ? audio_->frame_size : kAudioFrameSize;
  while (av_audio_fifo_size(fifo_.get()) >= frame_size ||
         (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int n = std::min(frame_size, av_audio_fifo_size(fifo_.get()));
    samples_->format = audio_->sample_fmt;
    samples_->nb_samples = n;
    samples_->sample_rate = audio_->sample_rate;
    av_channel_layout_copy(&samples_->ch_layout, &audio_->ch_layout);
    if (av_frame_get_buffer(samples_.get(), 0) < 0) return Fail("out of memory");
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(samples_->data), n);
    samples_->pts = audio_pts_;
    audio_pts_ += n;
    const bool sent = SendAudio(samples_.get());
    av_frame_unref(samples_.get());
    if (!sent) return false;
  }
  return true;
}

bool VideoSink::Finish(const CaptureEnd& end, std::string* error) {
  if (!format_) return false;  // never started
  if (!end.abandoned && !failed() && resample_ && current_) {
    // The last scan-out stays on the screen for one period, as the monitor kept it.
    const int64_t until = current_->tick + kTicksPerScanout;
    while (!failed() && OutputFrameBefore(next_output_, until)) {
      EncodePicture(*current_, next_output_++);
    }
  }
  StopEncoding();  // from here on this thread alone uses the encoders and the muxer
  if (!end.abandoned && error_.empty()) {
    // What the resampler still holds, then the partial last audio frame.
    if (error_.empty()) {
      samples_->format = audio_->sample_fmt;
      samples_->nb_samples = 4096;
      av_channel_layout_copy(&samples_->ch_layout, &audio_->ch_layout);
      if (av_frame_get_buffer(samples_.get(), 0) >= 0) {
        const int done = swr_convert(resampler_.get(), samples_->data, 4096, nullptr, 0);
        if (done > 0)
          av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples_->data), done);
      }
      av_frame_unref(samples_.get());
    }
    if (error_.empty()) EncodeAudioFrames(true);
    if (error_.empty()) SendVideo(nullptr);
    if (error_.empty()) SendAudio(nullptr);
    if (error_.empty()) {
      const int rc = av_write_trailer(format_.get());
      if (rc < 0) Fail(AvErrorText(rc));
    }
    if (error_.empty() && format_->pb->error < 0) Fail(AvErrorText(format_->pb->error));
    if (error_.empty()) {
      avio_flush(format_->pb);
      if (format_->pb->error < 0) Fail(AvErrorText(format_->pb->error));
    }
    FreeOutputIo(format_->pb);
  }
  format_.reset();
  video_.reset();
  audio_.reset();
  if (end.abandoned || !error_.empty()) {
    staged_.Discard();
    *error = error_;
    return false;
  }
  return staged_.Commit(error);
}

}  // namespace

std::unique_ptr<CaptureSink> MakeVideoSink(const VideoSettings& settings) {
  return std::make_unique<VideoSink>(settings);
}

}  // namespace sav
