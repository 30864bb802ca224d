#include "tool/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/log.h>
}

#include "driver/main.h"
#include "driver/sequencer.h"
#include "host/dos_files.h"
#include "host/flashes.h"
#include "host/join_host.h"
#include "host/stop_signals.h"
#include "host/zip_demo.h"
#include "tool/scene_script.h"
#include "tool/show_time.h"
#include "tool/shown_text.h"

namespace sav {

namespace {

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

// The files the show reads, found as the player finds them: SL.SEG, the module and every
// picture the scene file names, each by its path and its name in the demo; for a zip demo, the
// zip file.
std::vector<std::pair<std::filesystem::path, std::string>> ShowInputs(const DemoFiles& demo) {
  if (demo.zip) return {{demo.path, demo.path.filename().string()}};
  SetDemoFiles(demo);
  std::vector<std::pair<std::filesystem::path, std::string>> inputs;
  auto add = [&inputs](const std::string& name) {
    const Resolved r = ResolveDemoName(name);
    if (!name.empty() && r.error == 0) inputs.emplace_back(r.path, r.relative.string());
  };
  add("SL.SEG");
  const auto bytes = ReadDemoFile("SL.SEG", kSceneFileSize);
  if (bytes && bytes->size() == kSceneFileSize) {
    const SceneReading reading =
        ReadScenes(std::span<const uint8_t, kSceneFileSize>(bytes->data(), kSceneFileSize));
    add(reading.music);
    for (const SceneStep& step : reading.steps) {
      if (step.kind == SceneStepKind::kPicture) add(step.picture);
    }
  }
  return inputs;
}

// One file, by device and inode when both are there, else by the name each resolves to.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  std::error_code error_a, error_b;
  const auto resolved_a = std::filesystem::weakly_canonical(a, error_a);
  const auto resolved_b = std::filesystem::weakly_canonical(b, error_b);
  return !error_a && !error_b && resolved_a == resolved_b;
}

// An output that would replace one of the show's own files: one line to print, else empty.
std::string OutputOverAnInput(const RenderOptions& options, const DemoFiles& demo) {
  const auto inputs = ShowInputs(demo);
  std::vector<std::pair<const char*, std::filesystem::path>> outputs;
  if (!options.vga_dump.empty()) outputs.emplace_back("--vga-dump", options.vga_dump);
  if (!options.audio_wav.empty()) outputs.emplace_back("--audio", options.audio_wav);
  for (const std::string& video : options.videos) outputs.emplace_back("--video", video);
  for (const auto& [path, name] : inputs) {
    // The directories' outputs are the names their sinks write, which a link may lead to.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    const std::string file = target.filename().string();
    if (!options.frames_dir.empty() && SameFile(target.parent_path(), options.frames_dir) &&
        file.size() == 16 && file.starts_with("frame-") && file.ends_with(".png") &&
        std::all_of(file.begin() + 6, file.begin() + 12,
                    [](char c) { return c >= '0' && c <= '9'; })) {
      outputs.emplace_back("--frames", target);
    }
    for (const PictureTime& at : options.pictures_at) {
      if (file == "at-" + at.label + ".png" &&
          SameFile(target.parent_path(), options.pictures_dir)) {
        outputs.emplace_back("--png-at", target);
      }
    }
    for (const auto& [option, output] : outputs) {
      if (SameFile(output, path)) {
        return std::string(option) + " '" + ShownBytes(output.string()) + "' is the show's own '" +
               ShownBytes(name) + "': it would be overwritten";
      }
    }
  }
  return "";
}

}  // namespace

int RunRender(const RenderOptions& options) {
  // FFmpeg's libraries report their settings, statistics and failures on standard error; a
  // render says what went wrong itself, once.
  av_log_set_level(AV_LOG_QUIET);
  // A directory or a zip; a bad zip, or nothing at all at that name, is one line.
  std::string open_error;
  std::error_code status_error;
  std::optional<DemoFiles> demo;
  if (!std::filesystem::exists(options.demo_dir, status_error)) {
    open_error = "'" + ShownBytes(options.demo_dir) + "': no such demo directory or zip";
  } else {
    demo = OpenDemo(options.demo_dir, open_error);
  }
  if (!demo) {
    std::fprintf(stderr, "saviloma-tool render: %s\n", open_error.c_str());
    return 1;
  }
  if (const std::string clash = OutputOverAnInput(options, *demo); !clash.empty()) {
    std::fprintf(stderr, "saviloma-tool render: %s\n", clash.c_str());
    return 2;
  }
  CaptureFanout fanout(MakeSinks(options));
  std::vector<std::string> errors;
  if (!fanout.Start(&errors)) {
    for (const std::string& e : errors) std::fprintf(stderr, "saviloma-tool: %s\n", e.c_str());
    return 1;
  }
  Progress progress(!options.quiet && !fanout.empty() && ::isatty(STDERR_FILENO) == 1,
                    options.max_seconds > 0 ? LimitToTicks(options.max_seconds) : 0);
  InstallStopSignals();

  // The outputs start at the join (at once without --from-scene or --start), and their time
  // counts from there: every scan-out after it, stamped with its retrace's time after the
  // join, and every audio frame rendered after it.
  const bool from_start = options.from_scene == 0 && options.start_seconds <= 0;
  bool capturing = from_start;
  int64_t origin = 0;
  JoinHostOptions join_options;
  VirtualHostOptions& host_options = join_options.virtual_part;
  host_options.console_out = stdout;
  host_options.console_colour = Console::WantsColour(stdout);
  host_options.keys = options.keys;
  host_options.stop_requested = TakeStopRequest;
  // Gentle: every output shows what the gentle filter presents, which sees the whole show.
  std::optional<GentleFilter> gentle;
  if (options.gentle) gentle.emplace();
  if (!fanout.empty()) {
    host_options.on_scanout = [&](const VgaState& vga, int64_t tick) {
      const uint8_t* video = vga.video.data();
      const uint8_t* dac = vga.dac.data();
      if (gentle) {
        const Scanout& shown = gentle->Present(video, dac, tick);
        video = shown.video.data();
        dac = shown.dac.data();
      }
      if (!capturing) return;
      fanout.AddFrame(video, dac, tick - origin);
      progress.Frame(tick);
    };
    host_options.on_audio = [&](const int16_t* frames, std::size_t count) {
      if (capturing) fanout.AddAudio(frames, count);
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
  if (options.start_seconds > 0) join_options.join_tick = LimitToTicks(options.start_seconds);
  join_options.on_join = [&](const JoinState& join) {
    capturing = true;
    origin = join.tick;
  };

  JoinHost host(std::move(join_options));
  int scenes_started = 0;
  if (options.from_scene != 0) {
    SetSceneObserver(
        [&, join_at = JoinAtScene(host, options.from_scene)](const SequencerState& state) mutable {
          if (!state.end_reached) ++scenes_started;
          join_at(state);
        });
  }
  int status = RunShow(host, *demo);
  SetSceneObserver({});
  RestoreStopSignals();
  std::fflush(stdout);
  const int64_t end_tick = host.virtual_part().ticks();
  const bool reached = from_start || host.joined();
  const bool outputs_ok = fanout.Finish(CaptureEnd{end_tick - origin, !reached}, &errors);
  progress.End(end_tick);
  if (!reached) {
    // Nothing follows the join point, so the outputs would hold nothing: none is left, and
    // the render says why. (A scene may start as the show ends, when it and the ones after it
    // run no effect.)
    const double ended = TicksToSeconds(end_tick);
    if (options.from_scene == 0) {
      std::fprintf(stderr,
                   "saviloma-tool render: the show ended at %.3f s, with no wait at or after "
                   "--start %.10g\n",
                   ended, options.start_seconds);
    } else if (scenes_started >= options.from_scene) {
      std::fprintf(stderr,
                   "saviloma-tool render: scene %d starts as the show ends, at %.3f s: nothing "
                   "follows it\n",
                   options.from_scene, ended);
    } else {
      std::fprintf(stderr,
                   "saviloma-tool render: the show ended at %.3f s after %d scene%s, before "
                   "scene %d started\n",
                   ended, scenes_started, scenes_started == 1 ? "" : "s", options.from_scene);
    }
    return status == 0 ? 1 : status;
  }
  for (const std::string& e : errors) std::fprintf(stderr, "saviloma-tool: %s\n", e.c_str());
  return (!outputs_ok && status == 0) ? 1 : status;
}

}  // namespace sav
