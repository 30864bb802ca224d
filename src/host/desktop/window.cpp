// The desktop host's window thread: the window and its events, keys, and presentation.
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>

#include "host/desktop/desktop_host.h"
#include "host/desktop/keys.h"
#include "host/desktop/support.h"
#include "host/stop_signals.h"

namespace sav {

using desktop::EnvIs;
using desktop::StartSdl;
using desktop::WakeEventType;

namespace {

constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 720;
// A waiting UI thread looks at the stop signal this often; everything else wakes it at once.
constexpr int kUiPollMs = 100;

// Whether SDL has a renderer that draws with a GPU (or claims to: OpenGL on a software
// rasteriser claims it too), asked of the drivers' descriptions so that nothing is created.
bool AcceleratedRendererOffered() {
  const char* wanted = std::getenv("SDL_RENDER_DRIVER");
  const int count = SDL_GetNumRenderDrivers();
  for (int i = 0; i < count; ++i) {
    SDL_RendererInfo info{};
    if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
    if (wanted != nullptr && *wanted != '\0' && std::strcmp(wanted, info.name) != 0) continue;
    if ((info.flags & SDL_RENDERER_ACCELERATED) != 0) return true;
  }
  return false;
}

// A video driver that shows nothing, which SDL falls back to when it finds no display.
bool ShowsNothing(const char* driver) {
  return driver != nullptr &&
         (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// Whether the environment names a display for SDL to open a window on. Only then does text
// mode open the window, so that without one the text goes to the terminal alone, as it always
// has, and nothing is asked of the window system until mode 13h needs it.
bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The 16 text colours as the first entries of a DAC: the text screen goes through the same
// palette conversion as mode 13h's picture.
constexpr std::array<uint8_t, 768> TextDac() {
  std::array<uint8_t, 768> dac{};
  for (std::size_t i = 0; i < kTextPalette.size(); ++i) dac[i] = kTextPalette[i];
  return dac;
}
constexpr std::array<uint8_t, 768> kTextDac = TextDac();

// Keys that leave the window held after a show: the modifiers (Alt starts Alt+Enter), F11 and
// F12, which have jobs of their own.
bool KeepsTheHold(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_MODE:
    case SDL_SCANCODE_CAPSLOCK:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_F11:
    case SDL_SCANCODE_F12: return true;
    default: return false;
  }
}

}  // namespace

// libdbus, which SDL asks for a session bus, leaks a buffer on its error path when there is
// none to be found (a bare X server with no desktop session). Sanitized builds read this hook;
// others never call it.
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
      fullscreen_(EnvIs("SAVILOMA_FULLSCREEN", "1")),
      text_window_allowed_(DisplayNamed()) {
  // The window thread sleeps while nothing happens; a change of the text screen is news.
  console_.SetScreenWatcher([this] { WakeUi(); });
  InstallStopSignals();
}

DesktopHost::~DesktopHost() {
  CloseAudio();
  if (window_ != nullptr) CloseWindow();  // RunUi did not get to finish
  RestoreStopSignals();
}

void DesktopHost::RunUi() {
  for (;;) {
    bool open_now = false;
    bool finished = false;
    bool graphics = false;
    {
      std::lock_guard lock(mutex_);
      finished = requests_.guest_finished;
      open_now =
          !finished && window_ == nullptr && requests_.open_answers < requests_.open_requests;
      graphics = requests_.graphics;
      holding_ = requests_.holding && !requests_.hold_over;
      requests_.woken = false;
    }
    if (finished) break;
    // In text mode the window opens once there is something to read (or to hold after the
    // show), and is tried only once: without it the text is on the terminal all the same.
    if (!open_now && window_ == nullptr && !graphics && text_window_allowed_ &&
        !text_window_failed_) {
      open_now = console_.CopyTextScreen(text_screen_) || holding_;
      if (open_now) text_drawn_ = false;
    }
    if (open_now) {
      std::string error;
      const bool ok = OpenWindow(&error);
      if (!ok) text_window_failed_ = true;
      if (!ok && error.empty()) error = "unknown reason";
      std::replace(error.begin(), error.end(), '\n', ' ');  // the failure is one line
      std::lock_guard lock(mutex_);
      requests_.window_open = ok;
      requests_.video_ready = ok;
      // A failed attempt for text mode answers a request only if one came meanwhile.
      if (ok || requests_.open_answers < requests_.open_requests) {
        requests_.open_error = ok ? std::string() : error;
        requests_.open_answers = requests_.open_requests;
      }
      changed_.notify_all();
    }

    if (TakeStopRequest()) {
      if (holding_) {
        EndHold(std::nullopt);
      } else {
        DeliverEsc();
      }
    }
    if (pending_esc_.load() && key_handler_.load() != nullptr && pending_esc_.exchange(false)) {
      DeliverEsc();
    }

    if (window_ != nullptr) {
      HandleEvents();
      Present(false);
    } else if (holding_) {
      EndHold(std::nullopt);  // no window to hold
    } else {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds{kUiPollMs},
                        [&] { return requests_.woken; });
    }
  }
  if (window_ != nullptr) CloseWindow();
  std::lock_guard lock(mutex_);
  requests_.ui_ended = true;
  changed_.notify_all();
}

bool DesktopHost::OpenWindow(std::string* error) {
  if (!StartSdl(SDL_INIT_VIDEO, error)) return false;
  // Without a display SDL quietly takes a driver that draws into memory: a show nobody sees.
  // Whoever asked for such a driver by name gets it.
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const char* driver = SDL_GetCurrentVideoDriver();
  if (ShowsNothing(driver) && (asked == nullptr || *asked == '\0')) {
    *error = std::string("no display to show it on (SDL could only offer its \"") + driver +
             "\" video driver); saviloma-tool render plays a show without one";
    return false;
  }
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
  int64_t output_pixels = int64_t{width} * height;
  SDL_DisplayMode desktop_mode{};
  if (fullscreen_ && SDL_GetDesktopDisplayMode(0, &desktop_mode) == 0) {
    output_pixels = int64_t{desktop_mode.w} * desktop_mode.h;
  }
  const RenderChoice choice =
      render_choice_ ? *render_choice_ : RenderChoiceFrom(std::getenv("SAVILOMA_RENDER"));
  const RenderPath path = ChooseRenderPath(choice, output_pixels, AcceleratedRendererOffered());

  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen_) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // SDL's renderers draw through OpenGL (its software one too, by way of a texture for the
  // window's surface), and SDL replaces a window made without it by a new one: the window
  // would blink and land elsewhere, and whoever held the first one would hold a window gone.
  auto create = [&](uint32_t with) {
    return SDL_CreateWindow("Saviloma", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                            height, with);
  };
  if (path == RenderPath::kAccelerated) window_ = create(flags | SDL_WINDOW_OPENGL);
  if (window_ == nullptr) window_ = create(flags);  // the software path, or no OpenGL at all
  if (window_ == nullptr) {
    *error = SDL_GetError();
    return false;
  }
  presentation_.window = window_;
  present_ = OpenPresentation(presentation_, path, error);
  if (present_ == nullptr) {
    CloseWindow();
    return false;
  }
  render_path_.store(presentation_.path);
  SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
  SDL_StopTextInput();  // key bytes only: no input method between the keyboard and the show
  if (fullscreen_) SDL_ShowCursor(SDL_DISABLE);
  WakeEventType();
  have_frame_ = false;
  // What the guest has on screen now (the text screen, until mode 13h is answered), before
  // the guest hears that the window is there.
  showing_graphics_ = false;
  Present(true);
  return true;
}

void DesktopHost::CloseWindow() {
  {
    std::lock_guard lock(mutex_);
    requests_.video_ready = false;
  }
  if (present_ != nullptr) ClosePresentation(presentation_);
  present_ = nullptr;
  presentation_.window = nullptr;
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  window_ = nullptr;
  have_frame_ = false;
  wake_event_pending_.store(false);
  std::lock_guard lock(mutex_);
  requests_.window_open = false;
  changed_.notify_all();
}

void DesktopHost::EndHold(std::optional<std::filesystem::path> dropped) {
  std::lock_guard lock(mutex_);
  if (dropped) requests_.dropped = std::move(dropped);
  requests_.hold_over = true;
  holding_ = false;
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
      case SDL_MOUSEBUTTONDOWN:
        if (holding_) EndHold(std::nullopt);
        break;
      case SDL_DROPFILE:
      case SDL_DROPTEXT:
        // A folder or a file (a zip) to play next: it ends the hold, or the show as ESC does.
        if (event.drop.file != nullptr) {
          std::filesystem::path dropped(event.drop.file);
          SDL_free(event.drop.file);
          if (event.type != SDL_DROPFILE) break;
          if (holding_) {
            EndHold(std::move(dropped));
          } else {
            {
              std::lock_guard lock(mutex_);
              requests_.dropped = std::move(dropped);
            }
            // The guest may have begun its hold since this thread last looked: the drop ends
            // it, and the hold waits on this.
            changed_.notify_all();
            DeliverEsc();
          }
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const bool down = event.type == SDL_KEYDOWN;
        const SDL_Scancode code = event.key.keysym.scancode;
        if (down && event.key.repeat == 0 && holding_ && !KeepsTheHold(code)) {
          EndHold(std::nullopt);
        }
        if (down && event.key.repeat == 0 &&
            (code == SDL_SCANCODE_F11 ||
             ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) &&
              (event.key.keysym.mod & KMOD_ALT) != 0))) {
          ToggleFullscreen();
        }
        // The picture on screen is the newest the window has taken.
        if (down && event.key.repeat == 0 && code == SDL_SCANCODE_F12 && have_frame_ &&
            showing_graphics_) {
          screenshots_.Save(handover_.Newest());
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
  if (close) {
    if (holding_) {
      EndHold(std::nullopt);
    } else {
      DeliverEsc();
    }
  }
  if (redraw) Present(true);
}

void DesktopHost::Present(bool redraw) {
  bool graphics = false;
  {
    std::lock_guard lock(mutex_);
    graphics = requests_.graphics;
  }
  const bool switched = graphics != showing_graphics_;
  if (switched) {
    showing_graphics_ = graphics;
    have_frame_ = false;  // black until the mode's first scan-out, as the VGA's mode set left it
  }
  if (graphics) {
    const bool fresh = handover_.TakeNewest();
    if (!fresh && !redraw && !switched) return;
    if (fresh) have_frame_ = true;
    const ShownPicture picture = PictureOf(handover_.Newest());
    present_(presentation_, have_frame_ ? &picture : nullptr, fresh || switched);
    if (fresh) presented_.fetch_add(1);
    return;
  }
  // Text mode: the console's screen, drawn again only when its generation has moved.
  const bool changed = console_.CopyTextScreen(text_screen_) || !text_drawn_;
  if (changed) {
    DrawTextScreen(text_screen_, TextCursor::kUnderline,
                   std::span<uint8_t, kTextPictureBytes>(text_picture_.data(), kTextPictureBytes));
    text_drawn_ = true;
  }
  if (!changed && !redraw && !switched) return;
  const ShownPicture picture{text_picture_.data(), kTextPictureWidth, kTextPictureHeight,
                             kTextDac.data()};
  present_(presentation_, &picture, changed || switched);
  if (changed) presented_text_.fetch_add(1);
}

void DesktopHost::ToggleFullscreen() {
  fullscreen_ = !fullscreen_;
  SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
}

void DesktopHost::DeliverEsc() {
  const KeyHandler handler = key_handler_.load();
  if (handler == nullptr) {
    pending_esc_.store(true);  // the show has not taken the keyboard yet
    return;
  }
  PressEsc(handler);
  wake_.Wake();  // a guest in a poll pause looks at the keyboard again
}

void DesktopHost::DeliverBytes(const uint8_t* bytes, std::size_t count) {
  const KeyHandler handler = key_handler_.load();
  if (handler == nullptr || count == 0) return;
  for (std::size_t i = 0; i < count; ++i) handler(bytes[i]);
  wake_.Wake();  // a guest in a poll pause looks at the keyboard again
}

}  // namespace sav
