#include "music/status_ring.h"

#include <algorithm>

namespace sav {

void StatusRing::Reset() {
  for (auto& e : entries_) e.store(0, std::memory_order_relaxed);
  published_.store(0, std::memory_order_relaxed);
  cursor_ = 0;
  current_ = PlayerStatus{};
}

uint64_t StatusRing::Pack(int64_t stamp, PlayerStatus point) {
  const uint64_t row = std::min<uint16_t>(point.row, 255);
  return (static_cast<uint64_t>(stamp) & kStampMask) | uint64_t{point.position} << 40 | row << 56;
}

PlayerStatus StatusRing::PointOf(uint64_t entry) {
  return PlayerStatus{static_cast<uint16_t>(entry >> 40), static_cast<uint16_t>(entry >> 56)};
}

void StatusRing::Publish(int64_t stamp, PlayerStatus point) {
  const uint64_t n = published_.load(std::memory_order_relaxed);
  entries_[n % kEntries].store(Pack(stamp, point), std::memory_order_relaxed);
  published_.store(n + 1, std::memory_order_release);
}

PlayerStatus StatusRing::Read(int64_t audible) {
  const uint64_t head = published_.load(std::memory_order_acquire);
  // The writer never gets near an entry in the newer half of the ring while it is being read:
  // that would take it half a ring of chunks (about a second) within one poll.
  bool lapped = false;
  if (head - cursor_ > kEntries / 2) {
    cursor_ = head - kEntries / 2;
    lapped = true;
  }
  while (cursor_ < head) {
    const uint64_t e = entries_[cursor_ % kEntries].load(std::memory_order_relaxed);
    if (StampOf(e) > audible && !lapped) break;
    lapped = false;
    current_ = PointOf(e);
    ++cursor_;
  }
  return current_;
}

int64_t StatusRing::FirstChangeAfter(int64_t frame) const {
  const uint64_t head = published_.load(std::memory_order_acquire);
  const uint64_t oldest = head > kEntries / 2 ? head - kEntries / 2 : 0;
  auto entry = [&](uint64_t i) { return entries_[i % kEntries].load(std::memory_order_relaxed); };
  // Back from the newest entry to the first one after `frame`: a few entries, since the
  // writer is at most a device buffer ahead of the listener.
  uint64_t first = head;
  while (first > oldest && StampOf(entry(first - 1)) > frame) --first;
  if (first == head) return -1;
  const PlayerStatus holding = first == 0 ? PlayerStatus{} : PointOf(entry(first - 1));
  for (uint64_t i = first; i < head; ++i) {
    const uint64_t e = entry(i);
    if (PointOf(e) != holding) return StampOf(e);
  }
  return -1;
}

}  // namespace sav
