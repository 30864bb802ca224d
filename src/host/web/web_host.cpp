#include "host/web/web_host.h"

#include <emscripten.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "host/retrace.h"
#include "host/scanout.h"

// The page's side (web/player.js installs these on the module object).
// clang-format off
EM_JS(void, WebShowPixels, (const uint32_t* pixels), {
  Module.savilomaPage.showPixels(HEAPU8.subarray(pixels, pixels + 256000));
});
EM_JS(void, WebVideoMode, (int mode), { Module.savilomaPage.videoMode(mode); });
EM_JS(void, WebConsoleWrite, (const char* bytes, int length), {
  Module.savilomaPage.consoleWrite(HEAPU8.slice(bytes, bytes + length));
});
EM_JS(int, WebNextKey, (), { return Module.savilomaPage.nextKey(); });
EM_JS(int, WebAudioOpen, (), { return Module.savilomaPage.audioOpen() ? 1 : 0; });
EM_JS(void, WebAudioPush, (const int16_t* interleaved, int frames), {
  Module.savilomaPage.audioPush(HEAP16.subarray(interleaved >> 1, (interleaved >> 1) + 2 * frames));
});
EM_JS(double, WebAudioHeard, (), { return Module.savilomaPage.audioHeard(); });
EM_JS(double, WebAudioTaken, (), { return Module.savilomaPage.audioTaken(); });
EM_JS(int, WebAudioFlowing, (), { return Module.savilomaPage.audioFlowing() ? 1 : 0; });
EM_JS(int, WebAudioBurstFrames, (), { return Module.savilomaPage.audioBurstFrames(); });
EM_JS(double, WebAudioHeardIn, (double frame), { return Module.savilomaPage.audioHeardIn(frame); });
EM_JS(void, WebAudioClose, (), { Module.savilomaPage.audioClose(); });
// The browser's turn for `ms` milliseconds. Browsers stretch a timer set from inside a chain
// of five or more timers to 4 ms at least; resuming from a message that the timer posts
// rather than from the timer itself keeps the chain one long, so a 1 ms sleep stays about
// 1 ms (the page's sleepExactly).
EM_ASYNC_JS(void, WebSleep, (int ms), {
  await new Promise((resume) => Module.savilomaPage.sleepExactly(ms, resume));
});
// The browser's turn for up to `ms` milliseconds, ended early by a key or a stop: one task
// for the whole sleep.
EM_ASYNC_JS(void, WebIdle, (int ms), {
  await new Promise((resume) => Module.savilomaPage.sleepIdle(ms, resume));
});
// The browser's turn without a timer, for the last moments of an exact wait.
EM_ASYNC_JS(void, WebYield, (), {
  await new Promise((resume) => Module.savilomaPage.afterMessage(resume));
});
// clang-format on

namespace sav {

namespace {

// How far the rendered audio runs ahead of what the worklet has taken: enough for the longest
// stretch the guest computes without a wait (a rotozoom frame), and more for an output that
// takes its frames in bursts of a large device buffer, but little enough that the song's
// status the guest reads (a listener's latency behind the newest) is still in the ring of
// statuses, which keeps about a second.
constexpr int64_t kAudioLeadFrames = kAudioRate / 4;
constexpr int64_t kAudioLongestLeadFrames = kAudioRate * 3 / 5;
// Rendering starts again only when the lead is down by this much, so that the worklet gets a
// few large blocks a second (each one a message and a task on two threads) and the page
// wakes for them as seldom.
constexpr int64_t kAudioRefillFrames = kAudioRate / 8;
constexpr std::size_t kAudioChunkFrames = 2048;
// The silence (the source's own, before the song starts) that sets the worklet's clock going
// when the audio opens; two of the output's buffers more, which it may take at once.
constexpr int64_t kAudioPrimeFrames = 4096;
// What the worklet holds ahead of the song's first frame when graphics mode starts: enough to
// outlast the guest's work from there to its first wait (loading the first picture), which
// renders the song on; were the worklet to run dry first, the song would be heard later than
// the retraces count from. A device buffer more.
constexpr int64_t kAudioStartMarginFrames = kAudioRate / 7;
// A worklet that has taken nothing by then is not playing: the show runs on without sound.
constexpr double kAudioPrimeTimeoutMs = 1000;
// A timer fires within about a millisecond of its time: an exact wait sleeps on a timer
// until this close to its end and yields without one for the rest.
constexpr double kTimerGrainMs = 1.5;
// A poll sleeps until the listener hears the song's next change, but no longer than this, so
// that a song whose status stays put still gets looked at.
constexpr double kLongestPollPauseMs = 250;
// How far the guest's reckoning of what the listener has heard may be from the output's
// stamps before it starts again from them.
constexpr int64_t kHeardToleranceFrames = kAudioRate * 6 / 1000;
constexpr double kHeardOffForMs = 60;
// How far behind its waits' due ends the guest may fall and still catch up.
constexpr double kLongestCatchUpMs = 100;

double NowMs() {
  return emscripten_get_now();
}

double FramesToMs(int64_t frames) {
  return static_cast<double>(frames) * 1000.0 / kAudioRate;
}

ssize_t WriteToPanel(void*, const char* bytes, size_t length) {
  WebConsoleWrite(bytes, static_cast<int>(length));
  return static_cast<ssize_t>(length);
}

std::FILE* OpenPanel() {
  const cookie_io_functions_t io{nullptr, &WriteToPanel, nullptr, nullptr};
  std::FILE* file = fopencookie(nullptr, "w", io);
  // Unbuffered: every byte is in the panel by the time the guest's call returns.
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file != nullptr ? file : stdout;
}

}  // namespace

WebHost::WebHost()
    : console_file_(OpenPanel()),
      console_(console_file_, true),
      pixels_(kScreenBytes),
      audio_block_(kAudioLongestLeadFrames * 2) {}

WebHost::~WebHost() {
  CloseAudio();
  if (console_file_ != stdout) std::fclose(console_file_);
}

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

void WebHost::SetVideoMode(uint8_t mode, const VgaState& vga) {
  if (mode == 0x13) {
    vga_ = &vga;
    shown_valid_ = false;  // the page blanks the canvas on the switch
    // The virtual-time render starts its retraces and its song together. Here the song's
    // first frame (the next one rendered: the guest starts the song before its first wait)
    // is heard only once what the worklet holds has played and the output's latency has gone
    // by, so the retraces count from that instant and the guest's first wait lasts until it.
    retrace_origin_ = NowMs();
    if (audio_device_) {
      RenderTo(static_cast<int64_t>(WebAudioTaken()) + kAudioStartMarginFrames + audio_burst_,
               true);
      retrace_origin_ += std::max(0.0, WebAudioHeardIn(static_cast<double>(audio_rendered_)));
    } else if (audio_ != nullptr) {
      // Without a device the silent clock stands until the same margin has gone by, so that
      // loading the module does not start the song late either, and then hears the song's
      // first frame at the origin.
      retrace_origin_ += FramesToMs(kAudioStartMarginFrames);
      audio_origin_ = retrace_origin_ - FramesToMs(audio_rendered_);
    }
    song_frame_ = audio_rendered_;
    poll_read_ = audio_reported_;
    timing_.last_retrace = -1;
    animating_ = false;
    wait_end_ = retrace_origin_;
  } else {
    vga_ = nullptr;
    console_.ModeReset();
  }
  WebVideoMode(mode);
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
    return;
  }
  if (vga_ != nullptr) {
    if (const auto retrace = ScanoutInSleep(NextRetrace(from_ms), deadline_ms)) {
      SleepUntil(*retrace, exact);
      TakeScanout(*retrace);
    }
  }
  SleepUntil(deadline_ms, exact);
}

void WebHost::TakeScanout(double retrace_ms) {
  if (vga_ == nullptr) return;
  const double late = NowMs() - retrace_ms;
  timing_.max_late_ms = std::max(timing_.max_late_ms, late);
  if (late >= kScanoutMs) timing_.dropped += static_cast<int64_t>(late / kScanoutMs);
  ++timing_.scanouts;
  timing_.last_retrace = RetraceIndex(retrace_ms);
  // A picture the canvas already shows is not drawn again: a still scene costs next to nothing.
  if (Shown()) return;
  std::copy_n(vga_->video.begin(), kScreenBytes, shown_.video.begin());
  shown_.dac = vga_->dac;
  shown_valid_ = true;
  ConvertScanout(vga_->video.data(), vga_->dac.data(), pixels_.data(), kRgbaBytes);
  WebShowPixels(pixels_.data());
}

bool WebHost::Shown() const {
  return shown_valid_ && shown_.dac == vga_->dac &&
         std::equal(shown_.video.begin(), shown_.video.end(), vga_->video.begin());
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
      WebIdle(static_cast<int>(std::ceil(std::max(1.0, std::min(remaining, refill)))));
    } else if (remaining - kTimerGrainMs >= 1) {
      WebSleep(static_cast<int>(std::max(1.0, std::min(remaining - kTimerGrainMs, refill))));
    } else {
      WebYield();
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
    for (int key = WebNextKey(); key >= 0; key = WebNextKey()) {
      if (key_handler_ != nullptr) key_handler_(static_cast<uint8_t>(key));
      news = true;
    }
  } else {
    while (WebNextKey() >= 0) {
    }
  }
  return FeedAudio(true) || news;
}

void WebHost::SetKeyHandler(KeyHandler handler) {
  key_handler_ = handler;
}

// ---- Audio ----

void WebHost::OpenAudio(AudioSource& source) {
  CloseAudio();
  audio_ = &source;
  audio_rendered_ = 0;
  audio_reported_ = 0;
  audio_origin_ = NowMs();
  audio_lead_ = kAudioLeadFrames;
  audio_device_ = WebAudioOpen() != 0;
  if (!audio_device_) return;
  audio_burst_ = std::clamp<int64_t>(WebAudioBurstFrames(), 0, kAudioRate / 4);
  audio_lead_ =
      std::clamp(2 * audio_burst_ + kAudioRefillFrames, kAudioLeadFrames, kAudioLongestLeadFrames);
  // Nothing ahead of the song but a little silence: it is heard as soon as it can be. That
  // silence gets the worklet's clock going, so that when the first retrace is placed the
  // instant the song will be heard is known from the clock rather than guessed.
  RenderTo(kAudioPrimeFrames + 2 * audio_burst_, true);
  const double give_up = NowMs() + kAudioPrimeTimeoutMs;
  while (WebAudioFlowing() == 0) {
    if (NowMs() >= give_up) {
      WebAudioClose();
      audio_device_ = false;
      audio_origin_ = NowMs() - FramesToMs(audio_rendered_);
      return;
    }
    WebSleep(1);
  }
}

void WebHost::RenderTo(int64_t target, bool push) {
  if (target <= audio_rendered_) return;
  const int64_t frames = std::min<int64_t>(target - audio_rendered_, kAudioLongestLeadFrames);
  int64_t done = 0;
  while (done < frames) {
    // Without a device the frames go nowhere: one chunk's room is enough.
    int16_t* out = push ? audio_block_.data() + 2 * done : audio_block_.data();
    const auto n = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(kAudioChunkFrames), frames - done));
    audio_->RenderAudio(out, n);
    done += static_cast<int64_t>(n);
  }
  audio_rendered_ += frames;
  // One message for all of it.
  if (push) WebAudioPush(audio_block_.data(), static_cast<int>(frames));
}

int64_t WebHost::TakenFrames() {
  // Without a device the frames due by the clock are taken, by nobody, so the music's clock
  // and its rows still run at the right speed.
  if (!audio_device_) {
    const double due = std::floor((NowMs() - audio_origin_) * kAudioRate / 1000.0);
    return std::max<int64_t>(0, static_cast<int64_t>(due));
  }
  return static_cast<int64_t>(WebAudioTaken());
}

bool WebHost::FeedAudio(bool ahead) {
  if (audio_ == nullptr) return false;
  const int64_t before = audio_rendered_;
  const int64_t taken = TakenFrames();
  if (!ahead) {
    // What is due now. The device's present is always behind what is rendered: only the
    // host's own waits render ahead of it (and of the silent clock, to see the song's changes
    // coming).
    if (!audio_device_) RenderTo(taken, false);
    return false;
  }
  if (audio_rendered_ - taken > audio_lead_ - kAudioRefillFrames) return false;
  RenderTo(taken + audio_lead_, audio_device_);
  return audio_rendered_ != before;
}

double WebHost::RefillInMs() {
  if (audio_ == nullptr) return kLongestPollPauseMs;
  return FramesToMs(audio_rendered_ - TakenFrames() - (audio_lead_ - kAudioRefillFrames));
}

void WebHost::SyncAudio() {
  FeedAudio(false);
}

double WebHost::HeardAt(int64_t frame) const {
  return retrace_origin_ + FramesToMs(frame - song_frame_);
}

int64_t WebHost::AudibleFrames() {
  if (audio_ == nullptr) return audio_reported_;
  int64_t heard = audio_device_ ? static_cast<int64_t>(WebAudioHeard()) : TakenFrames();
  if (vga_ != nullptr) {
    // The listener hears the song's frames one after another from the first retrace's origin
    // on, so what has been heard by the guest's time (where its last wait was due to end, as
    // in virtual time) is known without the jitter of the output's stamps, and a poll the
    // virtual host would see a change at sees it here too. When the sound has fallen behind
    // that (the worklet ran dry and the clock stopped with the sound) or run ahead, the
    // reckoning starts again from what is heard.
    const double since = std::max(0.0, ShowNow() - retrace_origin_);
    const int64_t on_time = song_frame_ + static_cast<int64_t>(since * kAudioRate / 1000.0);
    const double now = NowMs();
    if (std::abs(on_time - heard) <= kHeardToleranceFrames) {
      heard_off_since_ = -1;
      heard = on_time;
    } else if (heard_off_since_ < 0 || now - heard_off_since_ < kHeardOffForMs) {
      // One stamp off is the output's jitter; only a difference that lasts is the sound's.
      if (heard_off_since_ < 0) heard_off_since_ = now;
      heard = on_time;
    } else {
      heard_off_since_ = -1;
      song_frame_ += heard - on_time;
    }
  }
  audio_reported_ = std::clamp(heard, audio_reported_, audio_rendered_);
  return audio_reported_;
}

void WebHost::CloseAudio() {
  if (audio_ == nullptr) return;
  audio_reported_ = AudibleFrames();
  if (audio_device_) WebAudioClose();
  audio_device_ = false;
  audio_ = nullptr;
}

}  // namespace sav
