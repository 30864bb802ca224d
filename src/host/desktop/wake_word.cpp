#include "host/desktop/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace sav {

namespace {

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* deadline) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
                 deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void WakeWord::Wake() {
  word_.fetch_add(1, std::memory_order_release);
  Futex(&word_, FUTEX_WAKE_BITSET, INT_MAX, nullptr);
}

void WakeWord::SleepUntil(uint32_t seen, std::chrono::steady_clock::time_point deadline) {
  // steady_clock reads CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET takes as an absolute time.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  if (ns <= 0) return;
  const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (word_.load(std::memory_order_acquire) == seen) {
    if (Futex(&word_, FUTEX_WAIT_BITSET, seen, &ts) == 0) continue;
    if (errno == EAGAIN || errno == EINTR) continue;
    // Timed out, or a kernel (or a sandbox) without this futex: then a plain sleep, never a spin.
    if (errno != ETIMEDOUT) {
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
    }
    return;
  }
}

}  // namespace sav
