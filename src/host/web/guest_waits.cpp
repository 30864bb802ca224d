// The web host's waits: the guest's retraces, delays and poll pauses on the page's clock, each
// counted from where the last one was due to end, as in virtual time.
#include <algorithm>
#include <cmath>

#include "host/retrace.h"
#include "host/web/page_calls.h"
#include "host/web/web_host.h"
#include "host/web/web_timing.h"

namespace sav {

using namespace web;  // NOLINT(google-build-using-namespace): the host's own constants

double WebHost::NextRetrace(double now_ms) const {
  // Before the origin (the show waits for its song to be heard) the next retrace is the first.
  return retrace_origin_ +
         static_cast<double>(NextRetraceNumber(now_ms - retrace_origin_)) * kScanoutMs;
}

int64_t WebHost::RetraceIndex(double instant_ms) const {
  return std::llround((instant_ms - retrace_origin_) / kScanoutMs);
}

double WebHost::ShowNow() const {
  // In virtual time the guest's work between two waits takes no time: the next wait counts
  // from where the last one was due to end, so that timers waking a little late, and the
  // work itself, do not add up over a fade of 64 delays. A guest held up for longer (a
  // background tab's slow timers) goes on from now rather than rushing to catch up.
  const double now = NowMs();
  return now - wait_end_ < kLongestCatchUpMs ? std::max(wait_end_, retrace_origin_) : now;
}

void WebHost::WaitRetrace() {
  // The retrace after where the last wait was due to end, as in virtual time: a guest that
  // comes to it late (a timer woke late, a frame took long) takes it at once rather than
  // slipping a retrace behind the render for good.
  const double retrace = NextRetrace(ShowNow());
  if (vga_ != nullptr && animating_ && timing_.last_retrace >= 0) {
    // Retraces that went by between the previous frame's wait and this one were not shown.
    timing_.dropped += std::max<int64_t>(0, RetraceIndex(retrace) - timing_.last_retrace - 1);
  }
  // On time: the canvas shows the picture at its retrace, not a timer's grain later.
  SleepUntil(retrace, true);
  TakeScanout(retrace);
  animating_ = true;
  short_poll_next_ = true;
  wait_end_ = retrace;
}

void WebHost::Delay(unsigned milliseconds) {
  animating_ = false;
  short_poll_next_ = true;
  const double from = ShowNow();
  const double deadline = from + milliseconds;
  SleepWithScanout(from, deadline, true);
  wait_end_ = deadline;
}

void WebHost::PollPause() {
  // The guest reads the song's status and then pauses, so it acts on what it read before the
  // pause, at the frame AudibleFrames last gave it. A pause after another kind of wait (an
  // effect polling between two frames), or after a read that saw something new since the last
  // pause, is the 1 ms the virtual host gives it: the guest may be about to go on.
  const int64_t read = audio_reported_;
  bool news = audio_ == nullptr;  // without music there is no status to change: always 1 ms
  if (audio_ != nullptr) {
    const int64_t change = audio_->NextChangeAfter(poll_read_);
    news = change >= 0 && change <= read;
  }
  poll_read_ = read;
  if (short_poll_next_ || news) {
    short_poll_next_ = false;
    // Waking a little late costs nothing here: the next wait counts from the due end.
    const double from = ShowNow();
    const double deadline = from + 1.0;
    SleepWithScanout(from, deadline, false);
    wait_end_ = deadline;
    return;
  }
  // The guest polls on a status that stays put: nothing it polls changes before the listener
  // hears the song's next change after what it read (already rendered, or else it comes with
  // the next block, which ends the sleep), a key arrives or the show is stopped (which end it
  // too). The wait ends on the show's millisecond grid, where the virtual host's polls a
  // millisecond apart would have seen the change.
  const double base = ShowNow();
  // The first whole millisecond from `base` at or after `instant`.
  const auto on_grid = [base](double instant) {
    return base + std::ceil(std::max(0.0, instant - base));
  };
  double deadline = std::max(NowMs(), base) + kLongestPollPauseMs;
  const int64_t change = audio_->NextChangeAfter(read);
  if (change >= 0) deadline = std::min(deadline, on_grid(HeardAt(change)));
  SleepWithScanout(base, deadline, false);
  wait_end_ = std::min(deadline, on_grid(NowMs()));
}

void WebHost::SleepWithScanout(double from_ms, double deadline_ms, bool exact) {
  // The retrace worth a scan-out (late, when the guest came late to the sleep) is not worth
  // waking for when the canvas shows that state already: the retraces in the sleep are then
  // scanned out as they pass, with nothing to draw.
  if (vga_ != nullptr && Shown()) {
    SleepUntil(deadline_ms, exact);
    const int64_t passed = RetraceIndex(NextRetrace(NowMs())) - 1;
    if (passed >= 1 && passed > timing_.last_retrace) {
      timing_.scanouts += passed - std::max<int64_t>(0, timing_.last_retrace);
      timing_.last_retrace = passed;
    }
    PresentPassedGently(std::min(NowMs(), deadline_ms));
    return;
  }
  if (vga_ != nullptr) {
    if (const auto retrace = ScanoutInSleep(NextRetrace(from_ms), deadline_ms)) {
      SleepUntil(*retrace, exact);
      if (filter_ == nullptr) {
        TakeScanout(*retrace);
      } else {
        // The gentle filter gets a retrace once its time has come (news may end a poll's sleep
        // before it, and the retrace then falls in the next wait). What it holds back may pass
        // at a later retrace of the sleep: each one is presented at its time while the canvas
        // shows something else than the VGA state.
        for (double next = *retrace; NowMs() >= next; next += kScanoutMs) {
          TakeScanout(next);
          if (Shown() || next + kScanoutMs > deadline_ms) break;
          SleepUntil(next + kScanoutMs, exact);
        }
      }
    }
  }
  SleepUntil(deadline_ms, exact);
  PresentPassedGently(std::min(NowMs(), deadline_ms));
}

void WebHost::SleepUntil(double deadline_ms, bool exact) {
  for (;;) {
    // A poll's sleep (not exact) ends on news: a key, or a block of music whose changes the
    // guest has not seen when it worked out the deadline.
    if (Serve() && !exact) return;
    const double remaining = deadline_ms - NowMs();
    if (remaining <= 0) break;
    ++timing_.wakeups;
    // Whichever comes first: the deadline, or the worklet needing more music.
    const double refill = RefillInMs();
    if (!exact) {
      // A timer fires no earlier than asked, so waking is at most a timer's grain late.
      page::Idle(static_cast<int>(std::ceil(std::max(1.0, std::min(remaining, refill)))));
    } else if (remaining - kTimerGrainMs >= 1) {
      page::Sleep(static_cast<int>(std::max(1.0, std::min(remaining - kTimerGrainMs, refill))));
    } else {
      page::Yield();
    }
  }
  Serve();
}

bool WebHost::Serve() {
  bool news = false;
  if (key_handler_ != nullptr) {
    if (stop_requested_) {
      stop_requested_ = false;
      PressEsc(key_handler_);
      news = true;
    }
    // Keys pressed while nothing owns the keyboard are gone, as on the desktop.
    for (int key = page::NextKey(); key >= 0; key = page::NextKey()) {
      if (key_handler_ != nullptr) key_handler_(static_cast<uint8_t>(key));
      news = true;
    }
  } else {
    while (page::NextKey() >= 0) {
    }
  }
  return FeedAudio(true) || news;
}

}  // namespace sav
