// The VGA's clock as every host keeps it: mode 13h scans out at 70.086 Hz, one retrace every
// 800 x 449 dots of the 25.175 MHz dot clock, counted from the switch to the mode. The
// virtual-time host counts time in those dots (ticks), so that a scan-out period and a
// millisecond are both whole numbers; the desktop and the web page place the same retraces on
// their own clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <numeric>
#include <optional>

namespace sav {

constexpr int64_t kTicksPerSecond = 25'175'000;
constexpr int64_t kTicksPerMs = kTicksPerSecond / 1000;
constexpr int64_t kTicksPerScanout = int64_t{800} * 449;
// A scan-out period in milliseconds (14.2679).
constexpr double kScanoutMs = static_cast<double>(kTicksPerScanout) / kTicksPerMs;

constexpr double TicksToSeconds(int64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
}

// A scan-out period in nanoseconds as the fraction kScanoutNs / kScanoutNsPer (14,368,000,000
// / 1,007), small enough that hours of retraces stay far from overflowing.
constexpr int64_t kScanoutNsGcd = std::gcd(kTicksPerScanout * 1'000'000'000, kTicksPerSecond);
constexpr int64_t kScanoutNs = kTicksPerScanout * 1'000'000'000 / kScanoutNsGcd;
constexpr int64_t kScanoutNsPer = kTicksPerSecond / kScanoutNsGcd;

// Retrace n after the switch to mode 13h, on a clock of nanoseconds from the switch (rounded
// down). Retrace 0 is the switch itself; the first scan-out is at retrace 1.
constexpr std::chrono::nanoseconds RetraceInstant(int64_t n) {
  return std::chrono::nanoseconds{n * kScanoutNs / kScanoutNsPer};
}

// A time since the switch in ticks of the dot clock (rounded down), for hours without overflow.
constexpr int64_t DurationToTicks(std::chrono::nanoseconds since) {
  const int64_t scaled = since.count() * kScanoutNsPer;
  return scaled / kScanoutNs * kTicksPerScanout + scaled % kScanoutNs * kTicksPerScanout / kScanoutNs;
}

// The number of the first retrace strictly after `since` the switch (1 before or at it).
constexpr int64_t NextRetraceNumber(std::chrono::nanoseconds since) {
  if (since.count() < 0) return 1;
  int64_t n = since.count() * kScanoutNsPer / kScanoutNs;
  while (RetraceInstant(n) <= since) ++n;
  return n;
}
// The same for a clock of milliseconds (the web page's).
int64_t NextRetraceNumber(double since_ms);

// A host call that sleeps from `first_retrace`'s side of the sleep to `deadline` scans out the
// guest's VGA state at a retrace inside the sleep. The state cannot change while the guest
// sleeps, so the first retrace inside the sleep is the only one worth a scan-out: it, or none
// when the sleep ends before it.
template <typename Instant>
std::optional<Instant> ScanoutInSleep(Instant first_retrace, Instant deadline) {
  if (first_retrace <= deadline) return first_retrace;
  return std::nullopt;
}

}  // namespace sav
