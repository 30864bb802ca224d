/*
 * Saves scan-outs through a queue that one worker thread empties in order. Save names and queues a
 * picture, starting the worker the first time, and Run hands each to the writer. The mutex guards
 * the queue, the stop flag and the count; the destructor joins only after the queue has drained.
 */
#include "host/desktop/screenshots.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace sav {

std::filesystem::path ScreenshotDirectory() {
  for (const char* name : {"SAVILOMA_CAPTURE_DIR", "XDG_PICTURES_DIR"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next name is tried.
    if (value != nullptr && *value != '\0') return value;
  }
  return ".";
}

std::string ScreenshotName(std::chrono::system_clock::time_point when) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // One millisecond count feeds both parts of the name: 1,234,567 ms gives second 1234 and suffix
  // 567.
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char name[64];
  std::snprintf(name, sizeof name, "saviloma-%04d%02d%02d-%02d%02d%02d-%03d.png",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(ms % 1000));
  return name;
}

ScreenshotSaver::~ScreenshotSaver() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or Run could test the flag, miss the notification and sleep on while
    // the join waits.
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ScreenshotSaver::Save(const Scanout& frame) {
  if (writer_ == nullptr) return;
  std::filesystem::path path =
      ScreenshotDirectory() / ScreenshotName(std::chrono::system_clock::now());
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(path), frame);
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

int ScreenshotSaver::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void ScreenshotSaver::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and every picture asked for is written
    // Moved out and popped before unlocking, so Save can append while the writer runs without the
    // mutex.
    auto [path, frame] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string error;
    const bool ok = writer_(path, frame, &error);
    lock.lock();
    if (!ok && !failure_said_) {
      failure_said_ = true;
      std::fprintf(stderr, "saviloma: cannot save a screenshot as %s: %s\n", path.c_str(),
                   error.c_str());
    }
    ++finished_;
  }
}

}  // namespace sav
