// A word that the guest sleeps on while it waits for the music or a key: whoever has news for
// it (the audio callback, the window thread with a key) bumps the word and wakes it. A Linux
// futex, because the guest's sleep also ends at a deadline on the monotonic clock, which
// std::atomic::wait cannot do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sav {

class WakeWord {
 public:
  // Read before looking at what the sleep waits for: news that comes after the look bumps
  // the word past this value, and the sleep does not begin.
  uint32_t Seen() const { return word_.load(std::memory_order_acquire); }
  // Any thread, signal handlers excepted.
  void Wake();
  // Sleeps until the word is no longer `seen` or the monotonic clock reaches `deadline`.
  void SleepUntil(uint32_t seen, std::chrono::steady_clock::time_point deadline);

 private:
  std::atomic<uint32_t> word_{0};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
};

}  // namespace sav
