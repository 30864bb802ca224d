#include "host/desktop_host.h"

#include <SDL2/SDL.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/desktop_keys.h"

namespace sav {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 720;
// A waiting UI thread looks at the stop signal this often; everything else wakes it at once.
constexpr int kUiPollMs = 100;
constexpr int kAudioBufferFrames = 1024;
constexpr std::size_t kSilentChunkFrames = 1024;

// SDL's subsystems are started from two threads (video on the UI thread, audio on the guest's),
// and SDL's init bookkeeping is not meant to be entered twice at once.
std::mutex sdl_init_mutex;

// A subsystem, once up, stays up until the process ends: quitting it unloads the X11, OpenGL,
// D-Bus and sound libraries while they still hold memory they never give back (a sanitized
// build reports it as leaked), and a later show in the same process finds it ready.
bool StartSdl(uint32_t subsystem, std::string* error) {
  std::lock_guard lock(sdl_init_mutex);
  if (SDL_WasInit(subsystem) == subsystem) return true;
  // The host turns SIGINT and SIGTERM into ESC itself; SDL's own handlers would only post
  // SDL_QUIT, and only while a window is open.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(subsystem) == 0) return true;
  if (error != nullptr) *error = SDL_GetError();
  return false;
}

// The signal handler may touch nothing but this; the UI thread acts on it.
std::atomic<bool> stop_signal{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction saved_sigint;
struct sigaction saved_sigterm;

extern "C" void OnStopSignal(int) {
  stop_signal.store(true);
}

void InstallStopSignals() {
  stop_signal.store(false);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // reads of the demo's files must not fail with EINTR
  sigaction(SIGINT, &action, &saved_sigint);
  sigaction(SIGTERM, &action, &saved_sigterm);
}

void RestoreStopSignals() {
  sigaction(SIGINT, &saved_sigint, nullptr);
  sigaction(SIGTERM, &saved_sigterm, nullptr);
}

// std::this_thread::sleep_until sleeps relative to a time it read itself; an absolute sleep on
// the monotonic clock (which steady_clock reads) lands within the kernel's timer slack.
void SleepUntil(Clock::time_point deadline) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  if (since_epoch <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The first retrace instant strictly after `now`.
Clock::time_point NextRetrace(Clock::time_point origin, Clock::time_point now) {
  const int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - origin).count();
  int64_t n = since < 0 ? 0 : since * 1007 / 14'368'000'000;
  while (origin + RetraceInstant(n) <= now) ++n;
  return origin + RetraceInstant(n);
}

int64_t FramesIn(Clock::duration elapsed) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns <= 0) return 0;
  return ns / 1'000'000'000 * kAudioRate + ns % 1'000'000'000 * kAudioRate / 1'000'000'000;
}

uint32_t WakeEventType() {
  static const uint32_t type = SDL_RegisterEvents(1);
  return type;
}

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && strcasecmp(v, value) == 0;
}

}  // namespace

// libdbus, which SDL asks for a session bus, leaks a buffer on its error path when there is
// none to be found (a bare X server, as in CI). Sanitized builds read this hook; others never
// call it.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libdbus-1.so\n";
}
// ... and says nothing about it, so that the player's own output stays what it is.
extern "C" const char* __lsan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "print_suppressions=0";
}

DesktopHost::DesktopHost()
    : console_(stdout, Console::WantsColour(stdout)),
      retrace_origin_(Clock::now()),
      slots_(new Scanout[4]),
      pixels_(kScreenBytes),
      fullscreen_(EnvIs("SAVILOMA_FULLSCREEN", "1")) {
  InstallStopSignals();
}

DesktopHost::~DesktopHost() {
  CloseAudio();
  if (window_ != nullptr) CloseWindow();  // RunUi did not get to finish
  RestoreStopSignals();
}

// ---- Guest thread ----

void DesktopHost::SetVideoMode(uint8_t mode, const VgaState& vga) {
  if (mode != 0x13) {
    vga_ = nullptr;
    std::unique_lock lock(mutex_);
    if (!want_window_) return;
    want_window_ = false;
    lock.unlock();
    WakeUi();
    lock.lock();
    changed_.wait(lock, [&] { return !window_open_ || ui_ended_; });
    return;
  }

  {
    std::unique_lock lock(mutex_);
    if (!window_open_) {
      want_window_ = true;
      const uint64_t request = ++open_requests_;
      open_error_.clear();
      lock.unlock();
      WakeUi();
      lock.lock();
      changed_.wait(lock, [&] { return open_answers_ >= request || ui_ended_; });
      if (!window_open_) {
        want_window_ = false;
        const std::string why = open_error_.empty() ? "the window thread has ended" : open_error_;
        throw HostFailure{"saviloma: cannot open a window: " + why};
      }
    }
  }
  vga_ = &vga;
  retrace_origin_ = Clock::now();
  last_valid_ = false;
}

void DesktopHost::WaitRetrace() {
  SleepUntil(NextRetrace(retrace_origin_, Clock::now()));
  TakeScanout();
}

void DesktopHost::Delay(unsigned milliseconds) {
  SleepWithScanout(Clock::now() + std::chrono::milliseconds{milliseconds});
}

void DesktopHost::PollPause() {
  SleepWithScanout(Clock::now() + std::chrono::milliseconds{1});
}

void DesktopHost::SleepWithScanout(Clock::time_point deadline) {
  // The VGA state cannot change while the guest sleeps here, so the first retrace inside the
  // sleep is the only one worth a scan-out.
  if (vga_ != nullptr) {
    const Clock::time_point retrace = NextRetrace(retrace_origin_, Clock::now());
    if (retrace <= deadline) {
      SleepUntil(retrace);
      TakeScanout();
    }
  }
  SleepUntil(deadline);
}

void DesktopHost::TakeScanout() {
  if (vga_ == nullptr) return;
  Scanout& last = slots_[3];
  const uint8_t* video = vga_->video.data();
  const uint8_t* dac = vga_->dac.data();
  if (last_valid_ && std::memcmp(video, last.video.data(), kScreenBytes) == 0 &&
      std::memcmp(dac, last.dac.data(), last.dac.size()) == 0) {
    return;  // a still picture costs the UI nothing
  }
  std::memcpy(last.video.data(), video, kScreenBytes);
  std::memcpy(last.dac.data(), dac, last.dac.size());
  last_valid_ = true;
  slots_[guest_slot_] = last;
  guest_slot_ = middle_slot_.exchange(guest_slot_ | kFresh, std::memory_order_acq_rel) & 3;
  WakeUi();
}

void DesktopHost::WakeUi() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
    // An open window's UI waits in SDL; only an SDL event wakes it there.
    if (video_ready_ && !wake_event_pending_.exchange(true)) {
      SDL_Event event{};
      event.type = WakeEventType();
      if (SDL_PushEvent(&event) != 1) wake_event_pending_.store(false);
    }
  }
  changed_.notify_all();
}

void DesktopHost::SetKeyHandler(KeyHandler handler) {
  key_handler_.store(handler);
  if (handler != nullptr && pending_esc_.load()) WakeUi();
}

void DesktopHost::GuestFinished() {
  {
    std::lock_guard lock(mutex_);
    guest_finished_ = true;
  }
  WakeUi();
}

// ---- UI thread ----

void DesktopHost::RunUi() {
  for (;;) {
    bool open_now = false;
    bool close_now = false;
    bool finished = false;
    {
      std::lock_guard lock(mutex_);
      finished = guest_finished_;
      open_now = !finished && !window_open_ && open_answers_ < open_requests_;
      close_now = window_open_ && (finished || !want_window_);
      woken_ = false;
    }
    if (close_now) CloseWindow();
    if (finished) break;
    if (open_now) OpenWindow();

    if (stop_signal.exchange(false)) DeliverEsc();
    if (pending_esc_.load() && key_handler_.load() != nullptr && pending_esc_.exchange(false)) {
      DeliverEsc();
    }

    if (window_ != nullptr) {
      HandleEvents();
      Present(false);
    } else {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds{kUiPollMs}, [&] { return woken_; });
    }
  }
  std::lock_guard lock(mutex_);
  ui_ended_ = true;
  changed_.notify_all();
}

void DesktopHost::OpenWindow() {
  std::string error;
  auto answer = [&](bool ok) {
    if (!ok && error.empty()) error = "unknown reason";
    std::replace(error.begin(), error.end(), '\n', ' ');  // the failure is one line
    std::lock_guard lock(mutex_);
    window_open_ = ok;
    video_ready_ = ok;
    open_error_ = error;
    open_answers_ = open_requests_;
    changed_.notify_all();
  };
  if (!StartSdl(SDL_INIT_VIDEO, &error)) {
    answer(false);
    return;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // nothing meant for an earlier window

  int width = kDefaultWidth;
  int height = kDefaultHeight;
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
      (usable.w < width || usable.h < height)) {
    const ScreenRect fit = LetterboxRect(usable.w, usable.h);
    width = std::max(fit.w, kScreenWidth);
    height = std::max(fit.h, kScreenHeight);
  }
  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen_) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow("Saviloma", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                             height, flags);
  if (window_ != nullptr) {
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  }
  if (renderer_ != nullptr) {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kScreenWidth, kScreenHeight);
  }
  if (texture_ == nullptr) {
    error = SDL_GetError();
    CloseWindow();
    answer(false);
    return;
  }
  SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
  SDL_StopTextInput();  // key bytes only: no input method between the keyboard and the show
  if (fullscreen_) SDL_ShowCursor(SDL_DISABLE);
  WakeEventType();
  have_frame_ = false;
  answer(true);
  Present(true);
}

void DesktopHost::CloseWindow() {
  {
    std::lock_guard lock(mutex_);
    video_ready_ = false;
  }
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  have_frame_ = false;
  wake_event_pending_.store(false);
  std::lock_guard lock(mutex_);
  window_open_ = false;
  changed_.notify_all();
}

void DesktopHost::HandleEvents() {
  bool close = false;
  bool redraw = false;
  auto handle = [&](const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT: close = true; break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) close = true;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED) {
          redraw = true;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const bool down = event.type == SDL_KEYDOWN;
        const SDL_Scancode code = event.key.keysym.scancode;
        if (down && event.key.repeat == 0 &&
            (code == SDL_SCANCODE_F11 ||
             ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) &&
              (event.key.keysym.mod & KMOD_ALT) != 0))) {
          ToggleFullscreen();
        }
        uint8_t bytes[kMaxKeyBytes];
        DeliverBytes(bytes, KeyBytes(code, down, bytes));
        break;
      }
      default:
        if (event.type == WakeEventType()) wake_event_pending_.store(false);
        break;
    }
  };
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, kUiPollMs) != 0) {
    handle(event);
    while (SDL_PollEvent(&event) != 0) handle(event);
  }
  // Closing sends SDL_QUIT beside the window's own close event: one ESC for both.
  if (close) DeliverEsc();
  if (redraw) Present(true);
}

void DesktopHost::Present(bool redraw) {
  bool fresh = false;
  if ((middle_slot_.load(std::memory_order_acquire) & kFresh) != 0) {
    ui_slot_ = middle_slot_.exchange(ui_slot_, std::memory_order_acq_rel) & 3;
    fresh = true;
  }
  if (!fresh && !redraw) return;
  if (fresh) {
    const Scanout& frame = slots_[ui_slot_];
    ConvertScanout(frame.video.data(), frame.dac.data(), pixels_.data());
    SDL_UpdateTexture(texture_, nullptr, pixels_.data(), kScreenWidth * 4);
    have_frame_ = true;
  }
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  const ScreenRect r = LetterboxRect(width, height);
  const SDL_Rect dest{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (have_frame_) SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
  SDL_RenderPresent(renderer_);
  if (fresh) presented_.fetch_add(1);
}

void DesktopHost::ToggleFullscreen() {
  fullscreen_ = !fullscreen_;
  SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
}

void DesktopHost::DeliverEsc() {
  if (key_handler_.load() == nullptr) {
    pending_esc_.store(true);  // the show has not taken the keyboard yet
    return;
  }
  const uint8_t esc[2] = {0x01, 0x81};
  DeliverBytes(esc, 2);
}

void DesktopHost::DeliverBytes(const uint8_t* bytes, std::size_t count) {
  const KeyHandler handler = key_handler_.load();
  if (handler == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) handler(bytes[i]);
}

// ---- Audio ----

void DesktopHost::OpenAudio(AudioSource& source) {
  CloseAudio();
  audio_source_ = &source;
  audio_handed_.store(0);
  audio_reported_ = 0;
  silent_rendered_ = 0;
  const bool silent_asked = EnvIs("SDL_AUDIODRIVER", "dummy") || EnvIs("SDL_AUDIODRIVER", "none");
  if (!silent_asked && StartSdl(SDL_INIT_AUDIO, nullptr)) {
    SDL_AudioSpec want{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kAudioBufferFrames;
    want.callback = &DesktopHost::AudioCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    audio_device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_device_ != 0) {
      audio_buffer_frames_ = have.samples;
      SDL_PauseAudioDevice(audio_device_, 0);
      return;
    }
  }
  // No device: the same clock, with nobody listening.
  silent_scratch_.assign(kSilentChunkFrames * 2, 0);
  audio_origin_ = Clock::now();
}

void DesktopHost::AudioCallback(void* self, uint8_t* stream, int length) {
  auto* host = static_cast<DesktopHost*>(self);
  const auto frames = static_cast<std::size_t>(length) / 4;
  // SDL hands a buffer aligned for its sample format.
  host->audio_source_->RenderAudio(reinterpret_cast<int16_t*>(stream), frames);
  const uint32_t sequence = host->audio_sequence_.load(std::memory_order_relaxed);
  host->audio_sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  host->audio_handed_.store(
      host->audio_handed_.load(std::memory_order_relaxed) + static_cast<int64_t>(frames),
      std::memory_order_relaxed);
  host->audio_callback_time_.store(Clock::now().time_since_epoch().count(),
                                   std::memory_order_relaxed);
  host->audio_sequence_.store(sequence + 2, std::memory_order_release);
}

void DesktopHost::SyncAudio() {
  if (audio_source_ == nullptr || audio_device_ != 0) return;
  const int64_t target = FramesIn(Clock::now() - audio_origin_);
  while (silent_rendered_ < target) {
    const auto n =
        static_cast<std::size_t>(std::min<int64_t>(kSilentChunkFrames, target - silent_rendered_));
    audio_source_->RenderAudio(silent_scratch_.data(), n);
    silent_rendered_ += static_cast<int64_t>(n);
  }
}

int64_t DesktopHost::AudibleFrames() {
  if (audio_source_ == nullptr) return audio_reported_;
  if (audio_device_ == 0) return silent_rendered_;
  int64_t handed = 0;
  Clock::time_point stamp;
  for (;;) {
    const uint32_t before = audio_sequence_.load(std::memory_order_acquire);
    handed = audio_handed_.load(std::memory_order_relaxed);
    const Clock::rep ticks = audio_callback_time_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && audio_sequence_.load(std::memory_order_relaxed) == before) {
      stamp = Clock::time_point(Clock::duration(ticks));
      break;
    }
  }
  if (handed == 0) return 0;
  // The last callback's buffer starts playing as it returns and drains at the sample rate.
  const int64_t drained = std::min(FramesIn(Clock::now() - stamp), audio_buffer_frames_);
  const int64_t audible = std::max<int64_t>(0, handed - audio_buffer_frames_ + drained);
  audio_reported_ = std::max(audio_reported_, audible);
  return audio_reported_;
}

void DesktopHost::CloseAudio() {
  if (audio_source_ == nullptr) return;
  audio_reported_ = AudibleFrames();
  if (audio_device_ != 0) SDL_CloseAudioDevice(audio_device_);  // waits out the callback
  audio_device_ = 0;
  audio_source_ = nullptr;
}

}  // namespace sav
