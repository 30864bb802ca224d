#include "tool/capture/capture.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace sav {

namespace {

// Items a sink may fall behind the show. A scan-out and the audio rendered up to it make two
// items, so this is about 32 scan-outs (0.45 s of show, 2 MB) per sink, and twice that while
// the sink works through a batch it has taken: enough to ride out an encoder's uneven pace (a
// key frame, a flush of slices) without the guest waiting, small enough that five outputs
// stay far below the memory budget.
constexpr std::size_t kLaneDepth = 64;
// A sleeping sink is woken once this many items wait (or at the end of the show), not for each
// one: a sink that keeps up easily (the dump, the WAV) would otherwise sleep and be woken again
// for every item, and those two context switches cost more than its writes. Half the depth,
// so the guest still never waits for a sink that keeps up.
constexpr std::size_t kWakeBatch = kLaneDepth / 2;

struct Item {
  std::shared_ptr<const CapturedFrame> frame;         // or
  std::shared_ptr<const std::vector<int16_t>> audio;  // or neither: the end of the show
};

}  // namespace

struct CaptureFanout::Lane {
  CaptureSink* sink = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> items;
  bool sink_waiting = false;   // the sink's thread sleeps until an item comes
  bool guest_waiting = false;  // the guest sleeps until there is room
  std::thread thread;

  void Push(Item item) {
    std::unique_lock lock(mutex);
    if (items.size() >= kLaneDepth) {
      guest_waiting = true;
      changed.wait(lock, [&] { return items.size() < kLaneDepth; });
      guest_waiting = false;
    }
    const bool last = !item.frame && !item.audio;
    items.push_back(std::move(item));
    // Only a sleeping thread is woken, and only for a batch: at 70 items a second of show and
    // several hundred seconds of show a second, a wake-up per item would cost more than the
    // dump's writes.
    const bool wake = sink_waiting && (last || items.size() >= kWakeBatch);
    lock.unlock();
    if (wake) changed.notify_all();
  }

  void Run() {
    std::deque<Item> batch;
    while (true) {
      {
        // Everything queued is taken at once, so the lock is held once per batch.
        std::unique_lock lock(mutex);
        if (items.empty()) {
          sink_waiting = true;
          changed.wait(lock, [&] { return !items.empty(); });
          sink_waiting = false;
        }
        batch.swap(items);
        if (guest_waiting) changed.notify_all();
      }
      for (Item& item : batch) {
        if (item.frame) {
          sink->AddFrame(*item.frame);
        } else if (item.audio) {
          sink->AddAudio(*item.audio);
        } else {
          return;
        }
      }
      batch.clear();
    }
  }

  void Stop() {
    if (!thread.joinable()) return;
    Push(Item{});
    thread.join();
  }
};

CaptureFanout::CaptureFanout(std::vector<std::unique_ptr<CaptureSink>> sinks)
    : sinks_(std::move(sinks)) {
  // Every scan-out is a fresh 64 KB block, freed on a sink's thread a moment later. glibc hands
  // the top of its heap back to the system as soon as 128 KB lie free there, so each frame took
  // its pages anew: about 16 page faults a frame, which cost the dump more than half its speed.
  // Keeping up to 32 MB free (the lanes hold at most a few MB a sink) ends that.
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

CaptureFanout::~CaptureFanout() {
  for (auto& lane : lanes_) lane->Stop();
  if (!finished_ && !lanes_.empty()) {
    // Abandoned (an exception, or Start failed half-way): finish each started sink so that it
    // cleans up; what it reports no longer matters.
    std::string ignored;
    for (auto& lane : lanes_) lane->sink->Finish(CaptureEnd{.abandoned = true}, &ignored);
  }
}

bool CaptureFanout::Start(std::vector<std::string>* errors) {
  for (auto& sink : sinks_) {
    std::string error;
    if (!sink->Start(&error)) {
      if (errors != nullptr) errors->push_back(error);
      // Discard the sinks already started, which have files open under temporary names.
      for (auto& lane : lanes_) {
        lane->Stop();
        std::string ignored;
        lane->sink->Finish(CaptureEnd{.abandoned = true}, &ignored);
      }
      lanes_.clear();
      finished_ = true;
      return false;
    }
    auto lane = std::make_unique<Lane>();
    lane->sink = sink.get();
    Lane* raw = lane.get();
    lane->thread = std::thread([raw] { raw->Run(); });
    lanes_.push_back(std::move(lane));
  }
  return true;
}

void CaptureFanout::AddFrame(const VgaState& vga, int64_t tick) {
  if (lanes_.empty()) return;
  auto frame = std::make_shared<CapturedFrame>();
  std::copy_n(vga.video.begin(), kScreenBytes, frame->scanout.video.begin());
  std::copy_n(vga.dac.begin(), frame->scanout.dac.size(), frame->scanout.dac.begin());
  frame->tick = tick;
  std::shared_ptr<const CapturedFrame> shared = std::move(frame);
  for (auto& lane : lanes_) lane->Push(Item{shared, nullptr});
}

void CaptureFanout::AddAudio(const int16_t* interleaved, std::size_t frames) {
  if (lanes_.empty() || frames == 0) return;
  auto shared = std::make_shared<const std::vector<int16_t>>(interleaved, interleaved + 2 * frames);
  for (auto& lane : lanes_) lane->Push(Item{nullptr, shared});
}

bool CaptureFanout::Finish(const CaptureEnd& end, std::vector<std::string>* errors) {
  bool ok = true;
  for (auto& lane : lanes_) lane->Stop();
  for (auto& lane : lanes_) {
    std::string error;
    if (!lane->sink->Finish(end, &error)) {
      ok = false;
      if (errors != nullptr) errors->push_back(error);
    }
  }
  finished_ = true;
  return ok;
}

StagedPath StageOutput(const std::filesystem::path& final_path) {
  StagedPath staged;
  staged.final_path = final_path;
  struct stat st {};
  if (::stat(final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    staged.direct = true;
    staged.writing_path = final_path;
  } else {
    staged.writing_path = final_path;
    staged.writing_path += ".part";
  }
  return staged;
}

bool CommitOutput(const StagedPath& staged, std::string* error) {
  if (staged.direct) return true;
  if (std::rename(staged.writing_path.c_str(), staged.final_path.c_str()) != 0) {
    const int err = errno;
    DiscardOutput(staged);
    if (error != nullptr) {
      *error = "cannot write '" + staged.final_path.string() + "': " + std::strerror(err);
    }
    return false;
  }
  return true;
}

void DiscardOutput(const StagedPath& staged) {
  if (!staged.direct) ::unlink(staged.writing_path.c_str());
}

bool FinishOutput(const StagedPath& staged, bool written, const CaptureEnd& end,
                  std::string* error) {
  if (end.abandoned || !written) {
    DiscardOutput(staged);
    if (!end.abandoned) *error = "writing '" + staged.final_path.string() + "' failed";
    return false;
  }
  return CommitOutput(staged, error);
}

}  // namespace sav
