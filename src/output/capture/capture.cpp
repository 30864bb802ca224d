#include "output/capture/capture.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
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
// The show renders its music in pieces of about a hundred samples, several between two
// scan-outs; an item for each piece made three or four times the items, and the wake-ups. The
// pieces are gathered into one item until the next scan-out, or until this many sample frames
// wait (a show in text mode has no scan-outs).
constexpr std::size_t kAudioBatchFrames = 4096;

// A block the lanes share, one scan-out or one piece of audio, with the number of lanes that
// have yet to hand it to their sink.
template <typename T>
struct Shared {
  T value;
  std::atomic<std::size_t> users{0};
};
using SharedFrame = Shared<CapturedFrame>;
using SharedAudio = Shared<std::vector<int16_t>>;

// Blocks that every lane is done with wait here for the next scan-out or piece of audio. A fresh
// block for each cost the guest thread more than the dump's writes: clearing 64 KB before
// copying over it, and a trip through malloc, whose lock the sinks' threads took as well to
// free the block. The lanes hold a bounded number of items, so the blocks made stay few.
template <typename T>
class Recycler {
 public:
  Shared<T>* Take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        Shared<T>* block = free_.back();
        free_.pop_back();
        return block;
      }
    }
    auto block = std::make_unique<Shared<T>>();
    Shared<T>* raw = block.get();
    std::lock_guard lock(mutex_);
    made_.push_back(std::move(block));
    // Room for every block to come back: PutBack, on a sink's thread, never allocates, so
    // memory that runs out does so here, on the guest's, where it is answered.
    free_.reserve(made_.size());
    return raw;
  }

  void PutBack(Shared<T>* block) {
    std::lock_guard lock(mutex_);
    free_.push_back(block);  // within the capacity Take reserved
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Shared<T>>> made_;  // every block, in use or free
  std::vector<Shared<T>*> free_;                  // the last put back is taken first: still cached
};

struct Item {
  SharedFrame* frame = nullptr;  // or
  SharedAudio* audio = nullptr;  // or neither: the end of the show
};

// The last lane to finish with a block gives it back.
template <typename T>
void Release(Shared<T>* block, Recycler<T>& recycler) {
  if (block->users.fetch_sub(1, std::memory_order_acq_rel) == 1) recycler.PutBack(block);
}

}  // namespace

struct CaptureFanout::Blocks {
  Recycler<CapturedFrame> frames;
  Recycler<std::vector<int16_t>> audio;
  SharedAudio* gathering = nullptr;  // audio not yet handed to the lanes
};

struct CaptureFanout::Lane {
  CaptureSink* sink = nullptr;
  Blocks* blocks = nullptr;
  std::mutex mutex;
  std::condition_variable has_items;  // the sink's thread waits on it
  std::condition_variable has_room;   // the guest waits on it
  // Vectors swapped between the guest and the sink, so that after the first batches neither
  // side allocates.
  std::vector<Item> items;
  bool sink_asleep = false;    // the sink's thread sleeps and nobody has woken it yet
  bool guest_waiting = false;  // the guest sleeps until there is room
  bool out_of_memory = false;  // the sink's thread's own, until it has stopped
  // Set to end the sink's thread once it has taken what is queued. A flag, not an item: the
  // end must come also when memory has run out.
  bool stopping = false;
  std::thread thread;

  void Push(Item item) {
    std::unique_lock lock(mutex);
    if (items.size() >= kLaneDepth) {
      guest_waiting = true;
      has_room.wait(lock, [&] { return items.size() < kLaneDepth; });
      guest_waiting = false;
    }
    const bool last = !item.frame && !item.audio;
    items.push_back(item);
    // Only a sleeping thread is woken, only for a batch, and only once: at 70 items a second of
    // show and several hundred seconds of show a second, a wake-up per item would cost more
    // than the dump's writes. A woken thread takes a while to run (longer than the guest takes
    // for an item, on a machine whose idle processors sleep), and each item pushed meanwhile
    // would otherwise wake it again, each a system call on the guest's thread.
    const bool wake = sink_asleep && (last || items.size() >= kWakeBatch);
    if (wake) sink_asleep = false;
    lock.unlock();
    if (wake) has_items.notify_one();
  }

  void Run() {
    std::vector<Item> batch;
    bool end = false;
    while (!end) {
      {
        // Everything queued is taken at once, so the lock is held once per batch.
        std::unique_lock lock(mutex);
        if (items.empty() && stopping) break;
        if (items.empty()) {
          sink_asleep = true;
          has_items.wait(lock, [&] { return !sink_asleep; });
        }
        batch.swap(items);
        if (guest_waiting) has_room.notify_one();
      }
      // Each block goes back as soon as this sink is done with it: a slow sink's batch holds
      // many scan-outs, and the guest would otherwise make new blocks while it works through
      // them.
      for (const Item& item : batch) {
        // A sink that runs out of memory is fed nothing more, and discarded at the end.
        try {
          if (item.frame && !out_of_memory) sink->AddFrame(item.frame->value);
          if (item.audio && !out_of_memory) sink->AddAudio(item.audio->value);
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
        }
        if (item.frame) {
          Release(item.frame, blocks->frames);
        } else if (item.audio) {
          Release(item.audio, blocks->audio);
        } else {
          end = true;
        }
      }
      batch.clear();
    }
  }

  void Stop() {
    if (!thread.joinable()) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      sink_asleep = false;
    }
    has_items.notify_one();
    thread.join();
  }
};

CaptureFanout::CaptureFanout(std::vector<std::unique_ptr<CaptureSink>> sinks)
    : sinks_(std::move(sinks)), blocks_(std::make_unique<Blocks>()) {
  // glibc gives a large block pages of its own, and raises the size from which it does so to
  // that of any such block freed; from then on the encoders' large buffers come from the heap
  // and fragment it (a 1440x1080 video needs a fifth more memory). Holding the size at glibc's
  // starting value keeps them in pages of their own, given back whole when freed.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
}

CaptureFanout::~CaptureFanout() {
  for (auto& lane : lanes_) lane->Stop();
  if (!finished_ && !lanes_.empty()) {
    // Abandoned (an exception, or Start failed half-way): finish each started sink so that it
    // cleans up; what it reports no longer matters, nor memory that runs out on the way.
    for (auto& lane : lanes_) {
      try {
        std::string ignored;
        lane->sink->Finish(CaptureEnd{.abandoned = true}, &ignored);
      } catch (const std::bad_alloc&) {
      }
    }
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
    lane->blocks = blocks_.get();
    Lane* raw = lane.get();
    try {
      lane->thread = std::thread([raw] { raw->Run(); });
    } catch (const std::system_error& e) {
      // No thread to be had (too little memory for its stack, say): this sink is discarded
      // with those before it.
      std::string ignored;
      sink->Finish(CaptureEnd{.abandoned = true}, &ignored);
      if (errors != nullptr) errors->push_back(std::string("cannot start a thread: ") + e.what());
      for (auto& started : lanes_) {
        started->Stop();
        started->sink->Finish(CaptureEnd{.abandoned = true}, &ignored);
      }
      lanes_.clear();
      finished_ = true;
      return false;
    }
    lanes_.push_back(std::move(lane));
  }
  return true;
}

void CaptureFanout::AddFrame(const VgaState& vga, int64_t tick) {
  AddFrame(vga.video.data(), vga.dac.data(), tick);
}

void CaptureFanout::AddFrame(const uint8_t* video, const uint8_t* dac, int64_t tick) {
  if (lanes_.empty()) return;
  PushAudio();  // the sinks get the music played up to this scan-out before it
  SharedFrame* frame = blocks_->frames.Take();
  std::copy_n(video, kScreenBytes, frame->value.scanout.video.begin());
  std::copy_n(dac, frame->value.scanout.dac.size(), frame->value.scanout.dac.begin());
  frame->value.tick = tick;
  frame->users.store(lanes_.size(), std::memory_order_relaxed);
  for (auto& lane : lanes_) lane->Push(Item{.frame = frame});
}

void CaptureFanout::AddAudio(const int16_t* interleaved, std::size_t frames) {
  if (lanes_.empty() || frames == 0) return;
  SharedAudio*& audio = blocks_->gathering;
  if (audio == nullptr) {
    audio = blocks_->audio.Take();
    audio->value.clear();
  }
  audio->value.insert(audio->value.end(), interleaved, interleaved + 2 * frames);
  if (audio->value.size() >= 2 * kAudioBatchFrames) PushAudio();
}

void CaptureFanout::PushAudio() {
  SharedAudio*& audio = blocks_->gathering;
  if (audio == nullptr) return;
  audio->users.store(lanes_.size(), std::memory_order_relaxed);
  for (auto& lane : lanes_) lane->Push(Item{.audio = audio});
  audio = nullptr;
}

bool CaptureFanout::Finish(const CaptureEnd& end, std::vector<std::string>* errors) {
  bool ok = true;
  PushAudio();
  for (auto& lane : lanes_) lane->Stop();
  for (auto& lane : lanes_) {
    std::string error;
    if (lane->out_of_memory) {
      lane->sink->Finish(CaptureEnd{.abandoned = true}, &error);
      ok = false;
      if (errors != nullptr) errors->push_back("an output ran out of memory and is not written");
    } else if (!lane->sink->Finish(end, &error)) {
      ok = false;
      if (errors != nullptr) errors->push_back(error);
    }
  }
  finished_ = true;
  return ok;
}

}  // namespace sav
