// A video at a chosen frame rate rather than one frame a scan-out: output frame k shows the
// scan-out current at k / fps, the moments compared in whole ticks of the dot clock (x < tick
// exactly when floor(x) < tick), so nothing drifts however long the show.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "host/retrace.h"
#include "output/capture/capture.h"
#include "output/capture/sinks.h"

namespace sav {

class FrameRateChange {
 public:
  explicit FrameRateChange(Rational fps) : fps_(fps) {}

  // Each scan-out in order: `emit(frame, k)` for every output frame k whose moment comes before
  // this scan-out, with the scan-out shown until then. `emit` returns false to stop.
  template <typename Emit>
  void Add(const CapturedFrame& frame, Emit&& emit) {
    if (!current_) {
      current_ = std::make_unique<CapturedFrame>();
      // The first output frame is the first moment at or after this scan-out.
      next_ =
          av_rescale_rnd(frame.tick, fps_.num, int64_t{fps_.den} * kTicksPerSecond, AV_ROUND_UP);
    } else {
      while (Before(next_, frame.tick) && emit(*current_, next_)) ++next_;
    }
    *current_ = frame;
  }
  // The show's end: the last scan-out stays on the screen for one period, as the monitor kept
  // it.
  template <typename Emit>
  void Finish(Emit&& emit) {
    if (!current_) return;
    const int64_t until = current_->tick + kTicksPerScanout;
    while (Before(next_, until) && emit(*current_, next_)) ++next_;
  }

 private:
  // Whether output frame k comes before `tick`.
  bool Before(int64_t k, int64_t tick) const {
    return av_rescale_rnd(k, int64_t{fps_.den} * kTicksPerSecond, fps_.num, AV_ROUND_DOWN) < tick;
  }
  Rational fps_;
  int64_t next_ = 0;
  std::unique_ptr<CapturedFrame> current_;
};

}  // namespace sav
