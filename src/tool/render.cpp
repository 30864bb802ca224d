#include "tool/render.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

#include "driver/show.h"
#include "tool/show_time.h"

namespace sav {

namespace {

// The largest picture a video gets: 8K, far beyond any use, small enough to stay in memory.
constexpr int kMaxVideoSide = 8192;
constexpr int kMaxScale = 10;
constexpr int kMaxFps = 1000;

bool ParseSize(const std::string& text, int& width, int& height) {
  unsigned w = 0;
  unsigned h = 0;
  char x = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%u%c%u%c", &w, &x, &h, &rest) != 3 || x != 'x') return false;
  // 4:2:0 video codes chroma per 2x2 pixels: even sides only.
  if (w < 2 || h < 2 || w > kMaxVideoSide || h > kMaxVideoSide || w % 2 != 0 || h % 2 != 0) {
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

std::optional<std::vector<PictureTime>> ParsePictureTimes(const std::string& list,
                                                          std::string& error) {
  std::vector<PictureTime> times;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string entry = list.substr(start, comma - start);
    double seconds = 0;
    if (!ParseSeconds(entry, seconds)) {
      error = "bad --png-at time '" + entry + "' (seconds of show)";
      return std::nullopt;
    }
    times.push_back({SecondsToTicks(seconds), entry});
    start = comma + 1;
  }
  return times;
}

// SIGINT and SIGTERM end a rendered show as ESC would, so its outputs are whole for what was
// played.
std::atomic<bool> stop_requested{false};
extern "C" void RequestStop(int) {
  stop_requested.store(true, std::memory_order_relaxed);
}

class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The progress line on a terminal: show time rendered, frames, speed against real time.
class Progress {
 public:
  // `expected_ticks`: the show's length when it is known (a time limit), else 0.
  Progress(bool on, int64_t expected_ticks)
      : on_(on), expected_(expected_ticks), started_(Clock::now()), last_(started_) {}

  void Frame(int64_t tick) {
    ++frames_;
    tick_ = tick;
    if (!on_ || frames_ % 16 != 0) return;
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    Print("\r\x1b[K");
  }
  // Clears the line before another message on standard error.
  void Clear() {
    if (on_ && shown_) std::fputs("\r\x1b[K", stderr);
    shown_ = false;
  }
  void End(int64_t tick) {
    tick_ = tick;
    if (!on_) return;
    Clear();
    Print("");
    std::fputc('\n', stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Print(const char* prefix) {
    const double show = static_cast<double>(tick_) / kTicksPerSecond;
    const double wall = std::chrono::duration<double>(Clock::now() - started_).count();
    std::fprintf(stderr, "%srendered %.1f", prefix, show);
    if (expected_ > 0) {
      std::fprintf(stderr, " of at most %.1f", static_cast<double>(expected_) / kTicksPerSecond);
    }
    std::fprintf(stderr, " s of show, %lld frames, %.1fx real time",
                 static_cast<long long>(frames_), wall > 0 ? show / wall : 0.0);
    std::fflush(stderr);
    shown_ = true;
  }
  bool on_;
  int64_t expected_;
  bool shown_ = false;
  Clock::time_point started_;
  Clock::time_point last_;
  int64_t frames_ = 0;
  int64_t tick_ = 0;
};

std::vector<std::unique_ptr<CaptureSink>> MakeSinks(const RenderOptions& options) {
  std::vector<std::unique_ptr<CaptureSink>> sinks;
  if (!options.vga_dump.empty()) sinks.push_back(MakeVgaDumpSink(options.vga_dump));
  if (!options.audio_wav.empty()) sinks.push_back(MakeWavSink(options.audio_wav));
  for (const std::string& video : options.videos) {
    VideoSettings settings;
    settings.path = video;
    settings.codec =
        ContainerFor(video) == VideoContainer::kMatroska ? options.codec : VideoCodec::kAuto;
    settings.quality = options.quality;
    settings.width = options.width;
    settings.height = options.height;
    settings.fps = options.fps;
    sinks.push_back(MakeVideoSink(settings));
  }
  if (!options.frames_dir.empty()) sinks.push_back(MakeFramesSink(options.frames_dir));
  if (!options.pictures_at.empty()) {
    sinks.push_back(MakePicturesAtSink(options.pictures_dir, options.pictures_at));
  }
  return sinks;
}

}  // namespace

bool TakeDemoDirArgument(const std::string& arg, std::string& demo_dir, bool& have_dir,
                         std::string& error) {
  if (!arg.empty() && arg[0] == '-') {
    error = "unknown option '" + arg + "'";
    return false;
  }
  if (have_dir) {
    error = "more than one demo directory given";
    return false;
  }
  demo_dir = arg;
  have_dir = true;
  return true;
}

std::optional<RenderOptions> ParseRenderArguments(const std::vector<std::string>& args,
                                                  std::string& error) {
  RenderOptions options;
  bool have_dir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* what) -> const std::string* {
      if (i + 1 >= args.size()) {
        error = a + " needs " + what;
        return nullptr;
      }
      return &args[++i];
    };
    if (a == "--vga-dump") {
      const std::string* v = value("a file name");
      if (v == nullptr) return std::nullopt;
      options.vga_dump = *v;
    } else if (a == "--audio") {
      const std::string* v = value("a file name");
      if (v == nullptr) return std::nullopt;
      options.audio_wav = *v;
    } else if (a == "--max-seconds") {
      const std::string* v = value("a number of seconds");
      if (v == nullptr) return std::nullopt;
      if (!ParseSeconds(*v, options.max_seconds) || !(options.max_seconds > 0)) {
        error = "bad --max-seconds '" + *v + "' (a positive number of seconds)";
        return std::nullopt;
      }
    } else if (a == "--keys") {
      const std::string* v = value("a key list");
      if (v == nullptr) return std::nullopt;
      auto keys = ParseKeyList(*v, error);
      if (!keys) return std::nullopt;
      options.keys.insert(options.keys.end(), keys->begin(), keys->end());
    } else if (a == "--video") {
      const std::string* v = value("a file name (.mkv, .mp4 or .webm)");
      if (v == nullptr) return std::nullopt;
      if (ContainerFor(*v) == VideoContainer::kNone) {
        error = "--video '" + *v + "': the name must end in .mkv, .mp4 or .webm";
        return std::nullopt;
      }
      options.videos.push_back(*v);
    } else if (a == "--codec") {
      const std::string* v = value("a codec");
      if (v == nullptr) return std::nullopt;
      if (*v != "x264rgb") {
        error = "unknown --codec '" + *v + "' (x264rgb)";
        return std::nullopt;
      }
      options.codec = VideoCodec::kX264Rgb;
    } else if (a == "--quality") {
      const std::string* v = value("archive, share or small");
      if (v == nullptr) return std::nullopt;
      if (*v == "archive") {
        options.quality = VideoQuality::kArchive;
      } else if (*v == "share") {
        options.quality = VideoQuality::kShare;
      } else if (*v == "small") {
        options.quality = VideoQuality::kSmall;
      } else {
        error = "unknown --quality '" + *v + "' (archive, share or small)";
        return std::nullopt;
      }
      options.quality_given = true;
    } else if (a == "--scale" || a == "--size") {
      const std::string* v = value(a == "--scale" ? "a whole number" : "WIDTHxHEIGHT");
      if (v == nullptr) return std::nullopt;
      if (options.width != 0) {
        error = "give --scale or --size once";
        return std::nullopt;
      }
      if (a == "--scale") {
        char* end = nullptr;
        const long n = std::strtol(v->c_str(), &end, 10);
        if (v->empty() || *end != '\0' || n < 1 || n > kMaxScale) {
          error = "bad --scale '" + *v + "' (1 to " + std::to_string(kMaxScale) + ")";
          return std::nullopt;
        }
        // The 4:3 picture: 320 x 240 per step, each pixel N wide and 1.2 N high.
        options.width = kScreenWidth * static_cast<int>(n);
        options.height = kScreenWidth * 3 / 4 * static_cast<int>(n);
      } else if (!ParseSize(*v, options.width, options.height)) {
        error = "bad --size '" + *v + "' (WIDTHxHEIGHT, even, at most " +
                std::to_string(kMaxVideoSide) + ")";
        return std::nullopt;
      }
    } else if (a == "--fps") {
      const std::string* v = value("a frame rate");
      if (v == nullptr) return std::nullopt;
      AVRational rate{0, 1};
      if (av_parse_video_rate(&rate, v->c_str()) < 0 || rate.num <= 0 || rate.den <= 0 ||
          av_cmp_q(rate, AVRational{kMaxFps, 1}) > 0) {
        error = "bad --fps '" + *v + "' (frames a second, such as 60 or 30000/1001)";
        return std::nullopt;
      }
      options.fps = {rate.num, rate.den};
    } else if (a == "--frames") {
      const std::string* v = value("a directory");
      if (v == nullptr) return std::nullopt;
      options.frames_dir = *v;
    } else if (a == "--png-at") {
      const std::string* v = value("a list of times");
      if (v == nullptr) return std::nullopt;
      auto times = ParsePictureTimes(*v, error);
      if (!times) return std::nullopt;
      options.pictures_at.insert(options.pictures_at.end(), times->begin(), times->end());
    } else if (a == "--png-dir") {
      const std::string* v = value("a directory");
      if (v == nullptr) return std::nullopt;
      options.pictures_dir = *v;
    } else if (a == "--quiet") {
      options.quiet = true;
    } else if (!TakeDemoDirArgument(a, options.demo_dir, have_dir, error)) {
      return std::nullopt;
    }
  }
  if (options.videos.empty() && (options.codec != VideoCodec::kAuto || options.quality_given ||
                                 options.width != 0 || options.fps.num != 0)) {
    error = "--codec, --quality, --scale, --size and --fps need --video";
    return std::nullopt;
  }
  // Two outputs of one name would write over each other's temporary file.
  std::vector<std::string> names = options.videos;
  if (!options.vga_dump.empty()) names.push_back(options.vga_dump);
  if (!options.audio_wav.empty()) names.push_back(options.audio_wav);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    error = "'" + *std::adjacent_find(names.begin(), names.end()) + "' is given for two outputs";
    return std::nullopt;
  }
  if (options.codec == VideoCodec::kX264Rgb &&
      std::none_of(options.videos.begin(), options.videos.end(), [](const std::string& v) {
        return ContainerFor(v) == VideoContainer::kMatroska;
      })) {
    error = "--codec x264rgb is for .mkv videos";
    return std::nullopt;
  }
  if (options.quality_given &&
      std::all_of(options.videos.begin(), options.videos.end(), [](const std::string& v) {
        return ContainerFor(v) == VideoContainer::kMatroska;
      })) {
    error = "--quality is for .mp4 and .webm videos (.mkv is lossless)";
    return std::nullopt;
  }
  return options;
}

int RunRender(const RenderOptions& options) {
  // FFmpeg's libraries report their settings and statistics on standard error; a render says
  // only what went wrong.
  av_log_set_level(AV_LOG_ERROR);
  CaptureFanout fanout(MakeSinks(options));
  std::vector<std::string> errors;
  if (!fanout.Start(&errors)) {
    for (const std::string& e : errors) std::fprintf(stderr, "saviloma-tool: %s\n", e.c_str());
    return 1;
  }
  Progress progress(!options.quiet && !fanout.empty() && ::isatty(STDERR_FILENO) == 1,
                    options.max_seconds > 0 ? LimitToTicks(options.max_seconds) : 0);
  StopSignals signals;
  stop_requested.store(false);

  VirtualHostOptions host_options;
  host_options.console_out = stdout;
  host_options.console_colour = Console::WantsColour(stdout);
  host_options.keys = options.keys;
  host_options.stop = &stop_requested;
  VirtualHost* host = nullptr;  // set below; the callbacks run only once the show plays
  if (!fanout.empty()) {
    host_options.on_scanout = [&](const VgaState& vga) {
      fanout.AddFrame(vga, host->ticks());
      progress.Frame(host->ticks());
    };
    host_options.on_audio = [&fanout](const int16_t* frames, std::size_t count) {
      fanout.AddAudio(frames, count);
    };
  }
  if (options.max_seconds > 0) {
    host_options.max_ticks = LimitToTicks(options.max_seconds);
    host_options.on_time_limit = [&progress, seconds = options.max_seconds] {
      std::fflush(stdout);
      progress.Clear();
      std::fprintf(stderr,
                   "saviloma-tool: the show reached the time limit of %g s and is ended as "
                   "by ESC\n",
                   seconds);
    };
  }

  VirtualHost virtual_host(std::move(host_options));
  host = &virtual_host;
  const int status = RunShow(virtual_host, options.demo_dir);
  std::fflush(stdout);
  const bool outputs_ok = fanout.Finish(CaptureEnd{virtual_host.ticks(), false}, &errors);
  progress.End(virtual_host.ticks());
  for (const std::string& e : errors) std::fprintf(stderr, "saviloma-tool: %s\n", e.c_str());
  return (!outputs_ok && status == 0) ? 1 : status;
}

}  // namespace sav
