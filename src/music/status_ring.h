// Song position and row as the audio thread publishes them, stamped with the audio frame at
// which they hold, for a reader on another thread that must never wait.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "music/s3m_file.h"

namespace sav {

// One writer (the audio thread) and one reader (the guest). Each entry is a single 64-bit
// atomic: the frame stamp in the low 40 bits (over eight months of audio), the position in
// the next 16, the row in the top 8. The reader keeps a cursor and moves it forward, so a
// poll usually costs two or three atomic loads.
class StatusRing {
 public:
  static constexpr std::size_t kEntries = 1024;

  // Neither the writer nor the reader may be active.
  void Reset();

  // Writer: `stamp` frames have been rendered and `point` holds at that frame. Stamps must not
  // decrease.
  void Publish(int64_t stamp, PlayerStatus point);

  // Reader: the newest published point whose stamp is at most `audible`, or the last one
  // returned when nothing newer is audible yet ({0, 0} before anything was published). A
  // reader that fell half a ring behind takes the oldest entry still safe to read.
  PlayerStatus Read(int64_t audible);

  // Any thread: the stamp of the first published entry after `frame` whose point differs from
  // the one holding at `frame`, so the frame from which Read reports something new; -1 when
  // nothing published after `frame` changes it. Looks no further back than Read would.
  int64_t FirstChangeAfter(int64_t frame) const;

 private:
  static constexpr uint64_t kStampMask = (uint64_t{1} << 40) - 1;
  static uint64_t Pack(int64_t stamp, PlayerStatus point);
  static int64_t StampOf(uint64_t entry) { return static_cast<int64_t>(entry & kStampMask); }
  static PlayerStatus PointOf(uint64_t entry);

  std::array<std::atomic<uint64_t>, kEntries> entries_{};
  std::atomic<uint64_t> published_{0};  // entries written so far

  // Reader only.
  uint64_t cursor_ = 0;  // entries consumed
  PlayerStatus current_{};
};

}  // namespace sav
