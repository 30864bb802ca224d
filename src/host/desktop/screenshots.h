// F12 in the window: the scan-out on screen saved as a picture, written on a thread of its own
// so that neither the window nor the show ever waits for the encoder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "host/scanout.h"

namespace sav {

// Writes `frame` as a picture at `path`; on failure false, and why in `error` (one line).
using ScreenshotWriter = bool (*)(const std::filesystem::path& path, const Scanout& frame,
                                  std::string* error);

// $SAVILOMA_CAPTURE_DIR, else $XDG_PICTURES_DIR, else the current directory.
std::filesystem::path ScreenshotDirectory();
// saviloma-YYYYMMDD-HHMMSS-mmm.png in local time.
std::string ScreenshotName(std::chrono::system_clock::time_point when);

class ScreenshotSaver {
 public:
  ScreenshotSaver() = default;
  ~ScreenshotSaver();  // finishes the pictures asked for
  ScreenshotSaver(const ScreenshotSaver&) = delete;
  ScreenshotSaver& operator=(const ScreenshotSaver&) = delete;

  // Without a writer, Save does nothing.
  void SetWriter(ScreenshotWriter writer) { writer_ = writer; }
  bool has_writer() const { return writer_ != nullptr; }
  // Copies `frame` and queues it to be written under a name from the present time. The first
  // failure is said once on standard error; the show plays on.
  void Save(const Scanout& frame);
  // How many pictures have been written (or have failed) so far.
  int finished() const;

 private:
  void Run();

  ScreenshotWriter writer_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::filesystem::path, Scanout>> queue_;
  bool stopping_ = false;
  bool failure_said_ = false;
  int finished_ = 0;
  std::thread worker_;  // started with the first picture
};

}  // namespace sav
