// PNG pictures as sinks: every scan-out into a directory, or the scan-outs current at chosen
// show times. Each picture is written whole under a temporary name and renamed (png_file.h).
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "output/capture/sinks.h"
#include "output/png_file.h"

namespace sav {

namespace {

// The directory the pictures go into, made (with its parents) when it is not there yet.
bool MakeDirectory(const std::filesystem::path& dir, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  if (std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) {
    *error = "cannot write pictures into '" + dir.string() + "': it is not a directory";
    return false;
  }
  std::filesystem::create_directories(dir, ec);
  if (!ec) return true;
  *error = "cannot write pictures into '" + dir.string() + "': " + ec.message();
  return false;
}

class FramesSink final : public CaptureSink {
 public:
  explicit FramesSink(std::filesystem::path dir) : dir_(std::move(dir)) {}

  bool Start(std::string* error) override { return MakeDirectory(dir_, error); }

  void AddFrame(const CapturedFrame& frame) override {
    if (!error_.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(count_++));
    WriteScanoutPng(dir_ / name, frame.scanout, &error_);
  }

  void AddAudio(std::span<const int16_t>) override {}

  bool Finish(const CaptureEnd& end, std::string* error) override {
    if (end.abandoned) return false;
    *error = error_;
    return error_.empty();
  }

 private:
  std::filesystem::path dir_;
  int64_t count_ = 0;
  std::string error_;
};

class PicturesAtSink final : public CaptureSink {
 public:
  PicturesAtSink(std::filesystem::path dir, std::vector<PictureTime> times)
      : dir_(std::move(dir)), times_(std::move(times)) {
    std::stable_sort(times_.begin(), times_.end(),
                     [](const PictureTime& a, const PictureTime& b) { return a.tick < b.tick; });
  }

  bool Start(std::string* error) override { return MakeDirectory(dir_, error); }

  // A scan-out is current from its retrace until the next one: the pictures due before this
  // frame's time are of the one before it.
  void AddFrame(const CapturedFrame& frame) override {
    WriteDueBefore(frame.tick);
    if (!have_previous_) {
      previous_ = std::make_unique<CapturedFrame>();
      have_previous_ = true;
    }
    *previous_ = frame;
  }

  void AddAudio(std::span<const int16_t>) override {}

  bool Finish(const CaptureEnd& end, std::string* error) override {
    if (end.abandoned) return false;
    WriteDueBefore(end.end_tick + 1);
    if (error_.empty() && next_ < times_.size()) {
      error_ = "no scan-out at " + times_[next_].label + " s: the show " +
               (have_previous_ ? "ended before" : "showed no picture by") + " then";
    }
    *error = error_;
    return error_.empty();
  }

 private:
  void WriteDueBefore(int64_t tick) {
    while (next_ < times_.size() && times_[next_].tick < tick) {
      const PictureTime& at = times_[next_];
      if (!have_previous_) {
        if (error_.empty())
          error_ = "no scan-out at " + at.label + " s: the show was not in graphics mode yet";
      } else if (error_.empty()) {
        WriteScanoutPng(dir_ / ("at-" + at.label + ".png"), previous_->scanout, &error_);
      }
      ++next_;
    }
  }

  std::filesystem::path dir_;
  std::vector<PictureTime> times_;
  std::size_t next_ = 0;
  std::unique_ptr<CapturedFrame> previous_;
  bool have_previous_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<CaptureSink> MakeFramesSink(const std::filesystem::path& dir) {
  return std::make_unique<FramesSink>(dir);
}

std::unique_ptr<CaptureSink> MakePicturesAtSink(const std::filesystem::path& dir,
                                                std::vector<PictureTime> times) {
  return std::make_unique<PicturesAtSink>(dir, std::move(times));
}

}  // namespace sav
