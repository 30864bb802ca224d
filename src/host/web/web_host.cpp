#include "host/web/web_host.h"

#include <emscripten.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>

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
EM_JS(void, WebAudioClose, (), { Module.savilomaPage.audioClose(); });
// The browser's turn for `ms` milliseconds. Browsers stretch a timer set from inside a chain
// of five or more timers to 4 ms at least; resuming from a message rather than from the
// timer itself keeps the chain one long, so a 1 ms sleep stays about 1 ms.
EM_ASYNC_JS(void, WebSleep, (int ms), {
  await new Promise((resume) => setTimeout(() => Module.savilomaPage.afterMessage(resume), ms));
});
// The browser's turn without a timer, for the last moments of an exact wait.
EM_ASYNC_JS(void, WebYield, (), {
  await new Promise((resume) => Module.savilomaPage.afterMessage(resume));
});
// clang-format on

namespace sav {

namespace {

// 800 x 449 dots at 25.175 MHz.
constexpr double kRetraceMs = 800.0 * 449.0 / 25'175.0;
// How far the rendered audio runs ahead of the listener: enough for the longest stretch the
// guest computes without a wait (a rotozoom frame), little enough to start the music promptly.
constexpr int64_t kAudioLeadFrames = kAudioRate / 10;
// Rendering starts again only when the lead is down by this much, so that the worklet gets
// few large blocks (each one a message) rather than many small ones.
constexpr int64_t kAudioRefillFrames = kAudioRate / 25;
constexpr std::size_t kAudioBlockFrames = 2048;
// A timer fires within about a millisecond of its time: an exact wait sleeps on a timer
// until this close to its end and yields without one for the rest.
constexpr double kTimerGrainMs = 1.5;
// Between two polls of the music on a still picture (no retrace waited for lately) the page
// sleeps a retrace period: a scene then ends at most one scan-out later than it would with
// polls a millisecond apart, and the page wakes 70 times a second rather than a thousand
// (each wake-up costs the browser far more than the poll itself).
constexpr double kIdlePollMs = kRetraceMs;

double NowMs() {
  return emscripten_get_now();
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
      audio_block_(kAudioBlockFrames * 2) {}

WebHost::~WebHost() {
  CloseAudio();
  if (console_file_ != stdout) std::fclose(console_file_);
}

double WebHost::NextRetrace(double now_ms) const {
  const double since = std::max(0.0, now_ms - retrace_origin_);
  double n = std::floor(since / kRetraceMs);
  while (retrace_origin_ + n * kRetraceMs <= now_ms) n += 1;
  return retrace_origin_ + n * kRetraceMs;
}

int64_t WebHost::RetraceIndex(double instant_ms) const {
  return std::llround((instant_ms - retrace_origin_) / kRetraceMs);
}

void WebHost::SetVideoMode(uint8_t mode, const VgaState& vga) {
  if (mode == 0x13) {
    vga_ = &vga;
    shown_valid_ = false;  // the page blanks the canvas on the switch
    retrace_origin_ = NowMs();
    timing_.last_retrace = -1;
    animating_ = false;
  } else {
    vga_ = nullptr;
    console_.ModeReset();
  }
  WebVideoMode(mode);
}

void WebHost::WaitRetrace() {
  const double retrace = NextRetrace(NowMs());
  if (vga_ != nullptr && animating_ && timing_.last_retrace >= 0) {
    // Retraces that went by between the previous frame's wait and this one were not shown.
    timing_.dropped += std::max<int64_t>(0, RetraceIndex(retrace) - timing_.last_retrace - 1);
  }
  // On time: an effect that waits a retrace, then a delay, then a retrace again would
  // otherwise slip a whole retrace whenever a timer wakes late.
  SleepUntil(retrace, true);
  TakeScanout(retrace);
  animating_ = true;
  last_retrace_wait_ms_ = NowMs();
}

void WebHost::Delay(unsigned milliseconds) {
  animating_ = false;
  SleepWithScanout(NowMs() + milliseconds, true);
}

void WebHost::PollPause() {
  // An animating effect polls between two frames, and its next delay and retrace must not
  // slip: there the pause is the 1 ms the virtual host gives it.
  if (animating_ && NowMs() - last_retrace_wait_ms_ < 2 * kRetraceMs) {
    SleepWithScanout(NowMs() + 1.0, true);
  } else {
    SleepWithScanout(NowMs() + kIdlePollMs, false);
  }
}

void WebHost::SleepWithScanout(double deadline_ms, bool exact) {
  // The VGA state cannot change while the guest sleeps here, so the first retrace inside the
  // sleep is the only one worth a scan-out.
  // Nor is it worth waking for when the canvas shows that state already: the retraces in
  // the sleep are then scanned out as they pass, with nothing to draw.
  if (vga_ != nullptr && Shown()) {
    SleepUntil(deadline_ms, exact);
    const int64_t passed = RetraceIndex(NextRetrace(NowMs())) - 1;
    if (passed > timing_.last_retrace) {
      timing_.scanouts += passed - timing_.last_retrace;
      timing_.last_retrace = passed;
    }
    return;
  }
  if (vga_ != nullptr) {
    const double retrace = NextRetrace(NowMs());
    if (retrace <= deadline_ms) {
      SleepUntil(retrace, exact);
      TakeScanout(retrace);
    }
  }
  SleepUntil(deadline_ms, exact);
}

void WebHost::TakeScanout(double retrace_ms) {
  if (vga_ == nullptr) return;
  const double late = NowMs() - retrace_ms;
  timing_.max_late_ms = std::max(timing_.max_late_ms, late);
  if (late >= kRetraceMs) timing_.dropped += static_cast<int64_t>(late / kRetraceMs);
  ++timing_.scanouts;
  timing_.last_retrace = RetraceIndex(retrace_ms);
  // A picture the canvas already shows is not drawn again: a still scene costs next to nothing.
  if (Shown()) return;
  std::copy_n(vga_->video.begin(), kScreenBytes, shown_.video.begin());
  shown_.dac = vga_->dac;
  shown_valid_ = true;
  // The canvas takes bytes in the order red, green, blue, alpha.
  std::array<uint32_t, 256> colour;
  for (std::size_t i = 0; i < 256; ++i) {
    const uint32_t r = ExpandDac(vga_->dac[i * 3]);
    const uint32_t g = ExpandDac(vga_->dac[i * 3 + 1]);
    const uint32_t b = ExpandDac(vga_->dac[i * 3 + 2]);
    colour[i] = 0xFF000000u | (b << 16) | (g << 8) | r;
  }
  for (std::size_t i = 0; i < kScreenBytes; ++i) pixels_[i] = colour[vga_->video[i]];
  WebShowPixels(pixels_.data());
}

bool WebHost::Shown() const {
  return shown_valid_ && shown_.dac == vga_->dac &&
         std::equal(shown_.video.begin(), shown_.video.end(), vga_->video.begin());
}

void WebHost::SleepUntil(double deadline_ms, bool exact) {
  for (;;) {
    Serve();
    const double remaining = deadline_ms - NowMs();
    if (remaining <= 0) break;
    ++timing_.wakeups;
    if (!exact) {
      // A timer fires no earlier than asked, so waking is at most a timer's grain late.
      WebSleep(static_cast<int>(std::ceil(remaining)));
    } else if (remaining - kTimerGrainMs >= 1) {
      WebSleep(static_cast<int>(remaining - kTimerGrainMs));
    } else {
      WebYield();
    }
  }
  Serve();
}

void WebHost::Serve() {
  if (key_handler_ != nullptr) {
    if (stop_requested_) {
      stop_requested_ = false;
      key_handler_(0x01);
      key_handler_(0x81);
    }
    // Keys pressed while nothing owns the keyboard are gone, as on the desktop.
    for (int key = WebNextKey(); key >= 0; key = WebNextKey()) {
      if (key_handler_ != nullptr) key_handler_(static_cast<uint8_t>(key));
    }
  } else {
    while (WebNextKey() >= 0) {
    }
  }
  FeedAudio();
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
  audio_device_ = WebAudioOpen() != 0;
  FeedAudio();
}

void WebHost::FeedAudio() {
  if (audio_ == nullptr) return;
  // Without a device the frames due by the clock are rendered and dropped, so the music's
  // clock and its rows still run at the right speed.
  int64_t target = static_cast<int64_t>((NowMs() - audio_origin_) * kAudioRate / 1000.0);
  if (audio_device_) {
    target = AudibleFrames() + kAudioLeadFrames;
    if (target - audio_rendered_ < kAudioRefillFrames) return;
  }
  while (audio_rendered_ < target) {
    const auto frames =
        static_cast<std::size_t>(std::min<int64_t>(kAudioBlockFrames, target - audio_rendered_));
    audio_->RenderAudio(audio_block_.data(), frames);
    if (audio_device_) WebAudioPush(audio_block_.data(), static_cast<int>(frames));
    audio_rendered_ += static_cast<int64_t>(frames);
  }
}

void WebHost::SyncAudio() {
  FeedAudio();
}

int64_t WebHost::AudibleFrames() {
  if (audio_ == nullptr) return audio_reported_;
  const int64_t heard = audio_device_ ? static_cast<int64_t>(WebAudioHeard()) : audio_rendered_;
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
