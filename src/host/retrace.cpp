/*
 * Finds the next retrace on a millisecond clock.
 */
#include "host/retrace.h"

#include <algorithm>
#include <cmath>

namespace sav {

int64_t NextRetraceNumber(double since_ms) {
  // Negated so that NaN also yields 1.
  if (!(since_ms >= 0)) return 1;
  auto n = std::max<int64_t>(1, static_cast<int64_t>(std::floor(since_ms / kScanoutMs)));
  while (static_cast<double>(n) * kScanoutMs <= since_ms) ++n;
  return n;
}

}  // namespace sav
