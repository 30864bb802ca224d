// The desktop host's guest side: mode switches, the retrace clock, delays and poll pauses.
// Scan-outs are taken here, on the guest thread, while the guest is inside one of these calls.
#include <SDL2/SDL.h>

#include <algorithm>

#include "host/desktop/desktop_host.h"
#include "host/desktop/support.h"

namespace sav {

using desktop::NextRetrace;
using desktop::SleepUntil;

namespace {

// The longest a poll pause sleeps when nothing is due: a backstop, since every awaited event
// wakes it itself.
constexpr auto kLongestPollPause = std::chrono::milliseconds{250};

}  // namespace

void DesktopHost::SetVideoMode(uint8_t mode, const VgaState& vga) {
  if (mode != 0x13) {
    // The window stays and shows the text screen, which setting mode 3 clears.
    vga_ = nullptr;
    {
      std::lock_guard lock(mutex_);
      requests_.graphics = false;
    }
    console_.ModeReset();
    WakeUi();
    return;
  }

  {
    std::unique_lock lock(mutex_);
    if (!requests_.window_open) {
      const uint64_t request = ++requests_.open_requests;
      requests_.open_error.clear();
      lock.unlock();
      WakeUi();
      lock.lock();
      changed_.wait(lock, [&] { return requests_.open_answers >= request || requests_.ui_ended; });
      if (!requests_.window_open) {
        const std::string why =
            requests_.open_error.empty() ? "the window thread has ended" : requests_.open_error;
        throw HostFailure{"saviloma: cannot open a window: " + why};
      }
    }
  }
  // Before the window thread looks for this mode's scan-outs: none of an earlier show's.
  handover_.Restart();
  {
    std::lock_guard lock(mutex_);
    requests_.graphics = true;
  }
  vga_ = &vga;
  retrace_origin_ = Clock::now();
  // The filter's time counts from this switch, as the retraces do.
  if (gentle_) gentle_ = std::make_unique<GentleFilter>();
  WakeUi();
}

void DesktopHost::WaitRetrace() {
  SleepUntil(NextRetrace(retrace_origin_, Clock::now()));
  TakeScanout();
}

void DesktopHost::Delay(unsigned milliseconds) {
  SleepWithScanout(Clock::now() + std::chrono::milliseconds{milliseconds});
}

void DesktopHost::PollPause() {
  const Clock::time_point now = Clock::now();
  if (audio_.source == nullptr) {
    SleepWithScanout(now + std::chrono::milliseconds{1});  // no music whose status could change
    return;
  }
  // Read first: news that comes while the deadline is worked out still ends the sleep.
  const uint32_t seen = wake_.Seen();
  Clock::time_point deadline = now + kLongestPollPause;
  // The VGA state cannot change while the guest sleeps here, so a retrace is worth waking for
  // only when the picture differs from the last scan-out.
  const bool picture_due = vga_ != nullptr && handover_.Differs(*vga_);
  const Clock::time_point retrace =
      picture_due ? NextRetrace(retrace_origin_, now) : Clock::time_point::max();
  deadline = std::min(deadline, retrace);
  if (const auto change = NextStatusChange(deadline)) deadline = std::min(deadline, *change);
  wake_.SleepUntil(seen, deadline);
  if (picture_due && Clock::now() >= retrace) TakeScanout();
}

void DesktopHost::SleepWithScanout(Clock::time_point deadline) {
  if (vga_ != nullptr) {
    if (const auto retrace = ScanoutInSleep(NextRetrace(retrace_origin_, Clock::now()), deadline)) {
      SleepUntil(*retrace);
      TakeScanout();
    }
  }
  SleepUntil(deadline);
}

void DesktopHost::TakeScanout() {
  if (vga_ == nullptr) return;
  if (gentle_) {
    // The filter sees every retrace's scan-out, at its time on the show's dot clock.
    const int64_t tick = DurationToTicks(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - retrace_origin_));
    const Scanout& shown = gentle_->Present(vga_->video.data(), vga_->dac.data(), tick);
    if (handover_.TakeFrom(shown.video.data(), shown.dac.data())) WakeUi();
    return;
  }
  if (handover_.TakeFrom(*vga_)) WakeUi();
}

void DesktopHost::WakeUi() {
  {
    std::lock_guard lock(mutex_);
    requests_.woken = true;
    // An open window's UI waits in SDL; only an SDL event wakes it there.
    if (requests_.video_ready && !wake_event_pending_.exchange(true)) {
      SDL_Event event{};
      event.type = desktop::WakeEventType();
      if (SDL_PushEvent(&event) != 1) wake_event_pending_.store(false);
    }
  }
  changed_.notify_all();
}

void DesktopHost::SetKeyHandler(KeyHandler handler) {
  key_handler_.store(handler);
  if (handler != nullptr && pending_esc_.load()) WakeUi();
}

std::optional<std::filesystem::path> DesktopHost::HoldWindow() {
  std::unique_lock lock(mutex_);
  requests_.holding = true;
  requests_.hold_over = false;
  lock.unlock();
  WakeUi();
  lock.lock();
  // A demo dropped after the show ended but before the hold began is already waiting: it ends
  // the hold at once, as one dropped during it does.
  changed_.wait(lock, [&] {
    return requests_.hold_over || requests_.ui_ended || requests_.dropped.has_value();
  });
  requests_.holding = false;
  lock.unlock();
  return TakeDroppedDemo();
}

std::optional<std::filesystem::path> DesktopHost::TakeDroppedDemo() {
  std::lock_guard lock(mutex_);
  std::optional<std::filesystem::path> dropped = std::move(requests_.dropped);
  requests_.dropped.reset();
  if (dropped) pending_esc_.store(false);
  return dropped;
}

void DesktopHost::GuestFinished() {
  {
    std::lock_guard lock(mutex_);
    requests_.guest_finished = true;
  }
  WakeUi();
}

}  // namespace sav
