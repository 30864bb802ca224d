// Captures of whole shows: saviloma-tool render writes videos, pictures, the dump and the WAV
// in one run, and the files are read back here with FFmpeg's own demuxers and decoders and
// compared with the VGA dump of the same run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "fixtures/demo.h"
#include "fixtures/example_demo.h"
#include "output/capture/sharp_scaler.h"
#include "output/capture/vga_dump.h"
#include "tool/check.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::TempDir;

constexpr double kScanoutRate = 125875.0 / 1796.0;

// ---- reading what was written -------------------------------------------------------------

using Rgb = std::vector<uint8_t>;  // width x height x 3

struct Decoded {
  int width = 0;
  int height = 0;
  AVRational time_base{0, 1};
  AVRational frame_rate{0, 1};
  std::vector<int64_t> pts;       // every video frame's, in time_base, in presentation order
  std::vector<int64_t> duration;  // of each video packet
  std::map<std::size_t, Rgb> kept;
  int64_t audio_samples = 0;
  int audio_rate = 0;
  std::string video_codec;
  std::string audio_codec;
  double seconds = 0;        // the container's duration
  double audio_start = -1;   // the first decoded audio frame's time
  double audio_priming = 0;  // how much of it the decoder drops
};

// Decodes every frame of the file; keeps the frames numbered in `keep` as RGB.
Decoded DecodeVideo(const fs::path& path, const std::set<std::size_t>& keep) {
  Decoded out;
  av_log_set_level(AV_LOG_ERROR);  // the decoders' notes about priming samples are no fault
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  avformat_find_stream_info(format, nullptr);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVCodecContext* decoders[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    const int index = i == 0 ? video : audio;
    if (index < 0) continue;
    const AVCodecParameters* par = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    decoders[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i], par);
    avcodec_open2(decoders[i], codec, nullptr);
    (i == 0 ? out.video_codec : out.audio_codec) = codec->name;
  }
  if (video >= 0) {
    const AVStream* st = format->streams[video];
    out.time_base = st->time_base;
    out.frame_rate = st->avg_frame_rate;
    out.width = st->codecpar->width;
    out.height = st->codecpar->height;
  }
  if (audio >= 0) {
    const AVCodecParameters* par = format->streams[audio]->codecpar;
    out.audio_rate = par->sample_rate;
    out.audio_priming = static_cast<double>(par->initial_padding) / par->sample_rate;
  }
  out.seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
  const AVRational audio_time_base =
      audio >= 0 ? format->streams[audio]->time_base : AVRational{1, 1};
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::size_t index = 0;
  auto receive = [&](int which) {
    while (avcodec_receive_frame(decoders[which], frame) >= 0) {
      if (which == 1) {
        if (out.audio_samples == 0 && frame->pts != AV_NOPTS_VALUE) {
          out.audio_start = static_cast<double>(frame->pts) * av_q2d(audio_time_base);
        }
        out.audio_samples += frame->nb_samples;
      } else {
        out.pts.push_back(frame->best_effort_timestamp);
        if (keep.count(index) != 0) {
          Rgb rgb(static_cast<std::size_t>(frame->width) * frame->height * 3);
          SwsContext* sws = sws_getContext(
              frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
              frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
          uint8_t* planes[1] = {rgb.data()};
          const int strides[1] = {frame->width * 3};
          sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
          sws_freeContext(sws);
          out.kept[index] = std::move(rgb);
        }
        ++index;
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    const int which = packet->stream_index == video ? 0 : packet->stream_index == audio ? 1 : -1;
    if (which == 0) out.duration.push_back(packet->duration);
    if (which >= 0 && decoders[which] != nullptr) {
      avcodec_send_packet(decoders[which], packet);
      receive(which);
    }
    av_packet_unref(packet);
  }
  for (int i = 0; i < 2; ++i) {
    if (decoders[i] == nullptr) continue;
    avcodec_send_packet(decoders[i], nullptr);
    receive(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return out;
}

struct Dump {
  std::vector<uint8_t> bytes;
  std::size_t records() const { return bytes.size() / kDumpRecordSize; }
  // Record i as the 8-bit colours a monitor showed, 320x200.
  Rgb Colours(std::size_t i) const {
    const uint8_t* record = bytes.data() + i * kDumpRecordSize;
    const uint8_t* dac = record + kScreenBytes;
    Rgb rgb(kScreenBytes * 3);
    for (std::size_t p = 0; p < kScreenBytes; ++p) {
      for (int c = 0; c < 3; ++c) rgb[p * 3 + c] = ExpandDac(dac[record[p] * 3 + c]);
    }
    return rgb;
  }
};

// The picture enlarged 5x6: every pixel a block of 5 columns and 6 rows.
Rgb Enlarged5x6(const Rgb& native) {
  Rgb big(1600 * 1200 * 3);
  for (int y = 0; y < 1200; ++y) {
    for (int x = 0; x < 1600; ++x) {
      std::copy_n(&native[((y / 6) * 320 + x / 5) * 3], 3, &big[(y * 1600 + x) * 3]);
    }
  }
  return big;
}

// Area averaging in floating point, as a reference for the scaler's tables.
Rgb AreaAverage(const Rgb& in, int w, int h, int to_w, int to_h) {
  auto weights = [](int from, int to, int i) {
    std::vector<std::pair<int, double>> taps;
    const double a = static_cast<double>(i) * from / to;
    const double b = static_cast<double>(i + 1) * from / to;
    for (int s = static_cast<int>(a); s < from && s < b; ++s) {
      const double overlap = std::min(b, s + 1.0) - std::max(a, static_cast<double>(s));
      if (overlap > 0) taps.push_back({s, overlap / (b - a)});
    }
    return taps;
  };
  Rgb out(static_cast<std::size_t>(to_w) * to_h * 3);
  for (int y = 0; y < to_h; ++y) {
    const auto wy = weights(h, to_h, y);
    for (int x = 0; x < to_w; ++x) {
      const auto wx = weights(w, to_w, x);
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (auto [sy, fy] : wy) {
          for (auto [sx, fx] : wx)
            sum += fy * fx * in[(static_cast<std::size_t>(sy) * w + sx) * 3 + c];
        }
        out[(static_cast<std::size_t>(y) * to_w + x) * 3 + c] =
            static_cast<uint8_t>(std::lround(sum));
      }
    }
  }
  return out;
}

double Psnr(const Rgb& a, const Rgb& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ---- the demos ----------------------------------------------------------------------------

// Two scenes of about 1.3 s each, palette cycling and the rotozoom, so that both the pictures
// and the palette change from scan-out to scan-out.
void WriteSmallDemo(const fs::path& dir) {
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2}, 2, 250));
  std::vector<uint8_t> pixels(kScreenBytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>((i % 320) / 8 * 5 + (i / 320) / 10 * 3);
  }
  PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
  WriteBytes(dir / "KUVA.PCX", EncodePcx(pixels, palette));
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes(
                                 "MUSA.S3M", {writers::Picture("KUVA.PCX", 2),
                                              writers::Picture("KUVA.PCX", 5), writers::End()}));
}

testing::ProgramRun Render(const fs::path& demo, std::vector<std::string> args) {
  args.insert(args.begin(), {SAVILOMA_TOOL_PATH, "render", demo.string()});
  return RunProgram(args);
}

// ---- the table of renders -----------------------------------------------------------------

struct RenderCase {
  const char* what;
  bool example;  // the example demo (its first seconds), else the small generated one
  const char* file;
  std::vector<std::string> options;
  int width;
  int height;
  bool lossless;
};

TEST(CaptureRender, VideosMatchTheDumpOfTheSameRun) {
  const RenderCase cases[] = {
      {"FFV1 of the small demo", false, "out.mkv", {}, 320, 200, true},
      {"FFV1 of the example demo", true, "out.mkv", {}, 320, 200, true},
      {"lossless H.264 in RGB", false, "out.mkv", {"--codec", "x264rgb"}, 320, 200, true},
      {"H.264 at archive quality", false, "out.mp4", {"--quality", "archive"}, 1440, 1080, false},
      {"H.264 of the example demo", true, "out.mp4", {"--size", "640x480"}, 640, 480, false},
      {"VP9", false, "out.webm", {"--size", "640x480"}, 640, 480, false},
  };
  TempDir dir;
  WriteSmallDemo(dir.path());
  const fs::path example = testing::WriteExampleDemo(dir.path());
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path video = dir / c.file;
    const fs::path dump_path = dir / "out.vga";
    const fs::path wav_path = dir / "out.wav";
    std::vector<std::string> args = {"--video",          video.string(), "--vga-dump",
                                     dump_path.string(), "--audio",      wav_path.string()};
    if (c.example) args.insert(args.end(), {"--max-seconds", "3"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testing::ProgramRun run = Render(c.example ? example : dir.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;

    const Dump dump{ReadBytes(dump_path)};
    const std::size_t n = dump.records();
    ASSERT_GT(n, 150u);
    const Decoded decoded = DecodeVideo(video, {0, n / 2, n - 1});
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    ASSERT_EQ(decoded.pts.size(), n);

    // Frame k is the retrace k + 1 periods after the mode switch at time 0: its exact time,
    // rounded to the container's clock, never a sum of rounded durations.
    if (c.file == std::string("out.mp4")) {
      EXPECT_EQ(decoded.time_base.num, 1);
      EXPECT_EQ(decoded.time_base.den, 125875);
      EXPECT_EQ(decoded.frame_rate.num, 125875);
      EXPECT_EQ(decoded.frame_rate.den, 1796);
    } else {
      EXPECT_NEAR(av_q2d(decoded.frame_rate), kScanoutRate, 1e-3);
    }
    for (std::size_t k = 0; k < n; ++k) {
      const double seconds = static_cast<double>(k + 1) * 1796.0 / 125875.0;
      const int64_t expected =
          std::llround(seconds * decoded.time_base.den / decoded.time_base.num);
      ASSERT_EQ(decoded.pts[k], expected) << "frame " << k;
    }

    const int64_t wav_frames = static_cast<int64_t>((ReadBytes(wav_path).size() - 44) / 4);
    // The music's first sample at time 0 (the Opus decoder stamps its priming samples, which
    // it drops, before that).
    EXPECT_NEAR(decoded.audio_start + decoded.audio_priming, 0.0, 0.001);
    // The video ends one period after its last retrace, the sound with its last sample; the
    // file lasts as long as the longer of the two (lossy audio ends on a whole block).
    const double video_end = static_cast<double>(n + 1) * 1796.0 / 125875.0;
    const double audio_end = static_cast<double>(wav_frames) / kAudioRate;
    EXPECT_NEAR(decoded.seconds, std::max(video_end, audio_end), c.lossless ? 0.002 : 0.03);
    if (c.lossless) {
      EXPECT_EQ(decoded.audio_samples, wav_frames);
    } else {
      // Lossy codecs work in blocks: the last one is padded, Opus resamples to 48 kHz.
      const double seconds = static_cast<double>(decoded.audio_samples) / decoded.audio_rate;
      EXPECT_NEAR(seconds, static_cast<double>(wav_frames) / kAudioRate, 0.05);
    }

    for (std::size_t k : {std::size_t{0}, n / 2, n - 1}) {
      SCOPED_TRACE(k);
      const Rgb native = dump.Colours(k);
      if (c.lossless) {
        EXPECT_TRUE(decoded.kept.at(k) == native);
      } else {
        const Rgb expected = AreaAverage(Enlarged5x6(native), 1600, 1200, c.width, c.height);
        EXPECT_GT(Psnr(decoded.kept.at(k), expected), 35.0);
      }
    }
    fs::remove(video);
  }
}

// Both lossless codecs encode on several threads; neither may let that show in the bytes.
TEST(CaptureRender, TwoRendersGiveTheSameMatroskaBytes) {
  TempDir dir;
  WriteSmallDemo(dir.path());
  // FFV1 is the default; x264rgb is asked for by name.
  for (const std::vector<std::string>& codec :
       {std::vector<std::string>{}, std::vector<std::string>{"--codec", "x264rgb"}}) {
    SCOPED_TRACE(codec.empty() ? "ffv1" : "x264rgb");
    std::vector<std::vector<uint8_t>> files;
    for (const char* name : {"a.mkv", "b.mkv"}) {
      std::vector<std::string> args = {"--video", (dir / name).string()};
      args.insert(args.end(), codec.begin(), codec.end());
      const testing::ProgramRun run = Render(dir.path(), args);
      ASSERT_EQ(run.status, 0) << run.err;
      files.push_back(ReadBytes(dir / name));
    }
    ASSERT_GT(files[0].size(), 10000u);
    EXPECT_TRUE(files[0] == files[1]);
  }
}

TEST(CaptureRender, ScaleFiveIsExactFiveBySixCopies) {
  TempDir dir;
  WriteSmallDemo(dir.path());
  const fs::path video = dir / "big.mkv";
  const testing::ProgramRun run = Render(
      dir.path(), {"--video", video.string(), "--scale", "5", "--vga-dump", (dir / "d").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Dump dump{ReadBytes(dir / "d")};
  const std::size_t n = dump.records();
  const Decoded decoded = DecodeVideo(video, {0, n / 2, n - 1});
  ASSERT_EQ(decoded.pts.size(), n);
  EXPECT_EQ(decoded.width, 1600);
  EXPECT_EQ(decoded.height, 1200);
  for (std::size_t k : {std::size_t{0}, n / 2, n - 1}) {
    EXPECT_TRUE(decoded.kept.at(k) == Enlarged5x6(dump.Colours(k))) << k;
  }
}

// The scaler's tables: every output position's weights make a whole, the whole-number
// enlargements take one source pixel each, and no output spans more than its share.
TEST(SharpScaler, AxisTablesCoverEachOutputOnce) {
  struct Case {
    int source, output;
    std::size_t max_taps;
    bool exact;
  } cases[] = {{320, 1600, 1, true},  {200, 1200, 1, true}, {320, 1440, 2, false},
               {200, 1080, 2, false}, {200, 480, 2, false}, {320, 320, 1, true},
               {200, 100, 3, false},  {320, 1000, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " to " + std::to_string(c.output));
    const AxisTable table = BuildAxisTable(c.source, c.output);
    ASSERT_EQ(table.start.size(), static_cast<std::size_t>(c.output) + 1);
    int previous_first = 0;
    for (int i = 0; i < c.output; ++i) {
      uint32_t sum = 0;
      const std::size_t taps = table.start[i + 1] - table.start[i];
      EXPECT_GE(taps, 1u);
      EXPECT_LE(taps, c.max_taps);
      for (uint32_t t = table.start[i]; t < table.start[i + 1]; ++t) sum += table.taps[t].weight;
      EXPECT_EQ(sum, AxisTable::kWeightOne);
      const int first = table.taps[table.start[i]].source;
      EXPECT_GE(first, previous_first);  // in order, left to right
      previous_first = first;
      if (c.exact) {
        EXPECT_EQ(first, i * c.source / c.output);
      }
    }
  }
}

// ---- frame rate, pictures ------------------------------------------------------------------

TEST(CaptureRender, SixtyFramesASecondShowTheScanoutCurrentAtEachMoment) {
  TempDir dir;
  WriteSmallDemo(dir.path());
  const fs::path video = dir / "60.mkv";
  const testing::ProgramRun run = Render(
      dir.path(), {"--video", video.string(), "--fps", "60", "--vga-dump", (dir / "d").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Dump dump{ReadBytes(dir / "d")};
  const int64_t n = static_cast<int64_t>(dump.records());
  // Scan-out i comes at (i + 1) x 1,796 / 125,875 s and stays until the next one; output frame
  // k at k / 60 s shows the last scan-out at or before it, from the first scan-out until the
  // last one's period is over.
  auto scanout_units = [](int64_t i) { return (i + 1) * 1796; };  // in 1/125,875 s
  std::vector<int64_t> shown;
  for (int64_t k = 0;; ++k) {
    const int64_t at = k * 125875;  // k / 60 s, in 1/(60 x 125,875) s
    if (at < scanout_units(0) * 60) continue;
    if (at >= scanout_units(n) * 60) break;
    int64_t i = 0;
    while (i + 1 < n && scanout_units(i + 1) * 60 <= at) ++i;
    shown.push_back(i);
  }
  const std::size_t m = shown.size();
  const Decoded decoded = DecodeVideo(video, {0, m / 2, m - 1});
  ASSERT_EQ(decoded.pts.size(), m);
  EXPECT_NEAR(av_q2d(decoded.frame_rate), 60.0, 1e-3);
  for (std::size_t k : {std::size_t{0}, m / 2, m - 1}) {
    EXPECT_TRUE(decoded.kept.at(k) == dump.Colours(static_cast<std::size_t>(shown[k]))) << k;
  }
}

Rgb DecodePng(const fs::path& path) {
  const Decoded d = DecodeVideo(path, {0});
  return d.kept.count(0) != 0 ? d.kept.at(0) : Rgb{};
}

TEST(CaptureRender, PicturesOfEveryScanoutAndAtChosenTimes) {
  TempDir dir;
  WriteSmallDemo(dir.path());
  const fs::path frames = dir / "frames";
  const fs::path shots = dir / "shots";
  fs::create_directory(frames);
  fs::create_directory(shots);
  const testing::ProgramRun run =
      Render(dir.path(), {"--frames", frames.string(), "--png-at", "0.5,2", "--png-dir",
                          shots.string(), "--vga-dump", (dir / "d").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Dump dump{ReadBytes(dir / "d")};
  const std::size_t n = dump.records();
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(frames), {})), n);
  char last[32];
  std::snprintf(last, sizeof last, "frame-%06zu.png", n - 1);
  EXPECT_TRUE(DecodePng(frames / "frame-000000.png") == dump.Colours(0));
  EXPECT_TRUE(DecodePng(frames / last) == dump.Colours(n - 1));
  // The scan-out current at t is the last whose retrace, at (i + 1) periods, is not after t.
  for (double t : {0.5, 2.0}) {
    const auto i = static_cast<std::size_t>(std::floor(t * kScanoutRate)) - 1;
    const std::string name = t == 0.5 ? "at-0.5.png" : "at-2.png";
    EXPECT_TRUE(DecodePng(shots / name) == dump.Colours(i)) << name;
  }
  // A time after the show has no picture: said so, status 1.
  const testing::ProgramRun late =
      Render(dir.path(), {"--png-at", "100", "--png-dir", shots.string()});
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.err.find("100"), std::string::npos) << late.err;
  EXPECT_FALSE(fs::exists(shots / "at-100.png"));
}

// From scene 2 on, every output starts at the join, the scene's start: the video's frames are
// the dump's records of the same run, each stamped with its retrace's time after the join, its
// sound starts at 0, and --frames and --png-at count from there too.
TEST(CaptureRender, OutputsFromASceneStartAtTimeZeroAtTheJoin) {
  TempDir dir;
  WriteSmallDemo(dir.path());
  const int64_t join = CheckDemo(dir.path()).scenes.at(1).start_tick;
  ASSERT_GT(join, kTicksPerSecond);
  const fs::path video = dir / "out.mkv";
  const fs::path frames = dir / "frames";
  fs::create_directory(frames);
  const testing::ProgramRun run =
      Render(dir.path(), {"--from-scene", "2", "--video", video.string(), "--vga-dump",
                          (dir / "d").string(), "--audio", (dir / "a.wav").string(), "--frames",
                          frames.string(), "--png-at", "0.5", "--png-dir", dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Dump dump{ReadBytes(dir / "d")};
  const std::size_t n = dump.records();
  ASSERT_GT(n, 50u);
  const Decoded decoded = DecodeVideo(video, {0, n - 1});
  ASSERT_EQ(decoded.pts.size(), n);
  // The mode switch is at tick 0: the first record is the first retrace after the join.
  const int64_t first_retrace = (join / kTicksPerScanout + 1) * kTicksPerScanout;
  for (std::size_t k = 0; k < n; ++k) {
    const double seconds =
        TicksToSeconds(first_retrace + static_cast<int64_t>(k) * kTicksPerScanout - join);
    // The sink's own unit (1/125,875 s), then Matroska's millisecond: one of either off.
    ASSERT_NEAR(static_cast<double>(decoded.pts[k]),
                seconds * decoded.time_base.den / decoded.time_base.num, 1.0)
        << "frame " << k;
  }
  EXPECT_TRUE(decoded.kept.at(0) == dump.Colours(0));
  EXPECT_TRUE(decoded.kept.at(n - 1) == dump.Colours(n - 1));
  EXPECT_NEAR(decoded.audio_start + decoded.audio_priming, 0.0, 0.001);
  EXPECT_EQ(decoded.audio_samples,
            static_cast<int64_t>((ReadBytes(dir / "a.wav").size() - 44) / 4));
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(frames), {})), n);
  EXPECT_TRUE(DecodePng(frames / "frame-000000.png") == dump.Colours(0));
  // Half a second after the join: the last record whose retrace is not after then.
  const int64_t at = join + kTicksPerSecond / 2;
  const auto current = static_cast<std::size_t>((at - first_retrace) / kTicksPerScanout);
  EXPECT_TRUE(DecodePng(dir / "at-0.5.png") == dump.Colours(current));
}

// ---- failures -------------------------------------------------------------------------------

TEST(CaptureRender, AFailedOutputSaysSoAndLeavesNoFile) {
  TempDir dir;
  WriteSmallDemo(dir.path());
  const std::string missing = (dir / "no" / "such").string();
  struct Case {
    const char* what;
    std::string option;
    std::string file;
    const char* file_size_limit;  // ulimit -f in 512-byte blocks, or null
  } cases[] = {
      {"video in a missing directory", "--video", missing + "/x.mkv", nullptr},
      {"dump in a missing directory", "--vga-dump", missing + "/x.vga", nullptr},
      {"WAV in a missing directory", "--audio", missing + "/x.wav", nullptr},
      {"frames into a file", "--frames", (dir / "KUVA.PCX").string() + "/frames", nullptr},
      {"the disk fills during the video", "--video", (dir / "full.mkv").string(), "400"},
      {"the disk fills during the .mp4", "--video", (dir / "full.mp4").string(), "400"},
      {"the disk fills during the dump", "--vga-dump", (dir / "full.vga").string(), "400"},
      {"a full device", "--vga-dump", "/dev/full", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {SAVILOMA_TOOL_PATH, "render", dir.path().string(), c.option,
                                     c.file};
    if (c.file_size_limit != nullptr) {
      // A file size limit fails writes with EFBIG, as a full disk fails them with ENOSPC.
      std::string command = "trap '' XFSZ; ulimit -f " + std::string(c.file_size_limit) + "; exec";
      for (const std::string& a : argv) command += " '" + a + "'";
      argv = {"/bin/sh", "-c", command};
    }
    const testing::ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.status, 1);
    // One line naming the file, after the show's own console text on standard output.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
    if (c.file != "/dev/full") {
      EXPECT_FALSE(fs::exists(c.file));
      EXPECT_FALSE(fs::exists(c.file + ".part"));
    }
  }
}

// ---- the time limit, signals, the command line ---------------------------------------------

TEST(CaptureRender, AnyPositiveTimeLimitEndsTheShowAtItsFirstWait) {
  TempDir dir;
  WriteSmallDemo(dir.path());
  for (const char* limit : {"1e-8", "0.000001", "0.02"}) {
    SCOPED_TRACE(limit);
    const testing::ProgramRun run =
        Render(dir.path(), {"--max-seconds", limit, "--vga-dump", (dir / "d").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("time limit"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Demo keskeytetty"), std::string::npos) << run.out;
    // Ended at the first retrace wait (and the scan-outs of the abort's fade, if any), not
    // after the 2.6 s show.
    EXPECT_LT(ReadBytes(dir / "d").size() / kDumpRecordSize, 5u);
  }
  for (const char* bad : {"0", "-1", "-0.5", "x", "1s", "nan", "inf", "", "1e-400"}) {
    SCOPED_TRACE(bad);
    const testing::ProgramRun run = Render(dir.path(), {"--max-seconds", bad});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--max-seconds"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(CaptureRender, SigintAndSigtermEndTheShowAsEscWithCompleteFiles) {
  TempDir dir;
  const fs::path example = testing::WriteExampleDemo(dir.path());
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const fs::path video = dir / "cut.mp4";
    testing::ChildProgram child({SAVILOMA_TOOL_PATH, "render", example.string(), "--video",
                                 video.string(), "--vga-dump", (dir / "d").string(), "--quiet"});
    // The example demo takes several seconds to encode at 1440x1080: stop it once the show is
    // under way, when its first scan-outs have reached the dump being written.
    const fs::path growing = dir / "d.part";
    for (int i = 0; i < 6000; ++i) {
      std::error_code ec;
      if (fs::file_size(growing, ec) >= kDumpRecordSize && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.Signal(signal);
    const std::optional<testing::ProgramRun> run = child.Wait(120);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, 0) << run->err;
    EXPECT_NE(run->out.find("Demo keskeytetty"), std::string::npos);
    const Dump dump{ReadBytes(dir / "d")};
    ASSERT_GT(dump.records(), 0u);
    EXPECT_LT(dump.records(), 2000u);  // far fewer than the whole show: it was cut short
    const std::size_t n = dump.records();
    const Decoded decoded = DecodeVideo(video, {n - 1});
    EXPECT_EQ(decoded.pts.size(), n);
    ASSERT_EQ(decoded.kept.count(n - 1), 1u);
    EXPECT_GT(Psnr(decoded.kept.at(n - 1),
                   AreaAverage(Enlarged5x6(dump.Colours(n - 1)), 1600, 1200, 1440, 1080)),
              35.0);
    fs::remove(video);
    fs::remove(dir / "d");
  }
}

TEST(CaptureRender, UsageErrorsOfTheCaptureOptions) {
  TempDir dir;
  const std::string v = (dir / "x.mkv").string();
  struct Case {
    std::vector<std::string> args;
    const char* says;  // a piece of the one line on standard error
  } cases[] = {
      {{"--video", "x.avi"}, "must end in .mkv, .mp4 or .webm"},
      {{"--video"}, "--video needs a file name"},
      {{"--video", ""}, "--video needs a file name"},
      {{"--video", v, "--codec", "h265"}, "unknown --codec 'h265'"},
      {{"--video", (dir / "x.mp4").string(), "--codec", "x264rgb"}, "is for .mkv videos"},
      {{"--video", v, "--scale", "0"}, "bad --scale '0' (1 to 10)"},
      {{"--video", v, "--scale", "2.5"}, "bad --scale"},
      {{"--video", v, "--size", "641x480"}, "bad --size"},
      {{"--video", v, "--size", "640"}, "bad --size"},
      {{"--video", v, "--size", "0x0"}, "bad --size"},
      // 2^32 + 320 must not wrap round to 320.
      {{"--video", v, "--size", "4294967616x200"}, "from 2 to 8192"},
      {{"--video", v, "--size", "-320x200"}, "bad --size"},
      {{"--video", v, "--scale", "2", "--size", "640x480"}, "give --scale or --size once"},
      {{"--video", v, "--fps", "0"}, "bad --fps"},
      {{"--video", v, "--fps", "-60"}, "bad --fps"},
      {{"--video", v, "--fps", "sixty"}, "bad --fps"},
      // Fewer than one frame a second would write a video without pictures.
      {{"--video", v, "--fps", "0.001"}, "from 1 to 1000"},
      {{"--video", v, "--fps", "1001"}, "from 1 to 1000"},
      {{"--fps", "60"}, "need --video"},
      {{"--video", v, "--video", v}, "is given for two outputs"},
      {{"--png-at", "1,x"}, "bad --png-at time 'x'"},
      {{"--png-at", "-1"}, "bad --png-at time '-1'"},
      {{"--max-seconds", "0"}, "above 0 and below 10000000"},
      {{"--max-seconds", "1e7"}, "above 0 and below 10000000"},
      {{"--frames", ""}, "--frames needs a directory"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"a", "b"}, "more than one demo directory given"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += " '" + a + "'";
    SCOPED_TRACE(what);
    const testing::ProgramRun run = Render(dir.path(), c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(v));
  }
  // The limits themselves are taken.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--max-seconds", "9999999", "--quiet", "--vga-dump", "/dev/null"},
        {"--video", v, "--fps", "1", "--max-seconds", "0.1", "--quiet"},
        {"--video", v, "--size", "8192x2", "--max-seconds", "0.05", "--quiet"}}) {
    const testing::ProgramRun run = Render(dir.path(), args);
    EXPECT_NE(run.status, 2) << run.err;
  }
  const testing::ProgramRun help = RunProgram({SAVILOMA_TOOL_PATH, "--help"});
  for (const char* word : {"--video", "--codec", "--scale", "--size", "--fps", "--frames",
                           "--png-at", "--png-dir", "--quiet"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace sav
