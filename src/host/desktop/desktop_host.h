// The desktop host: an SDL2 window showing mode 13h and the text screen, the audio device, and
// the keyboard.
//
// Two threads meet here. The guest (the player's procedures) calls the Host interface on a
// thread of its own; the process's main thread runs the window in RunUi. Programs go through
// RunOnDesktop (desktop.h), which arranges the two; the tests drive the host directly.
//
// Scan-outs are taken on the guest thread, inside WaitRetrace, Delay and PollPause, at the
// instants of an emulated 70.086 Hz vertical retrace: the guest is inside a host call then, so
// the VGA state is between two operations and cannot tear. The newest scan-out is handed to
// the UI thread, which presents it with vsync only when it differs from the one before. The
// guest never waits for the UI, except while the window opens and in HoldWindow.
//
// The window opens when the show sets mode 13h, or earlier, once the console's text screen has
// something on it, when the environment names a display (DISPLAY, WAYLAND_DISPLAY or
// SDL_VIDEODRIVER): in text mode it shows that screen as the VGA showed mode 3, redrawn only
// when it changes. A window that cannot be had for text mode is no failure (the text still
// goes to the terminal); only mode 13h needs one. Once open, the window stays through every
// mode switch and closes when the guest has finished.
//
// Key events become scan code set 1 bytes and go to the key handler on the UI thread, as the
// keyboard interrupt would deliver them. Closing the window, SIGINT and SIGTERM press ESC; F12
// saves the picture on screen through the screenshot writer, when the program gave one. A
// folder or file dropped on the window presses ESC too, and is kept for TakeDroppedDemo.
//
// A pause between two polls of the music sleeps until the song's status changes (the audio
// callback wakes it when it renders a change, or the change's audible instant is already
// known), a key arrives, or a changed picture's retrace is due.
//
// The code is in src/host/desktop/: window.cpp (the window and its events), guest_waits.cpp
// (the guest's side: mode switches, retraces, delays, poll pauses), presentation.h with one
// file per path, audio_clock.cpp, stop_signals.cpp, screenshots.cpp, scanout_handover.h,
// keys.cpp (key events as scan code set 1 bytes).
//
// One DesktopHost at a time per process: it owns the SIGINT and SIGTERM handlers while it lives.
// SDL's video and audio subsystems, once started, stay up until the process ends (windows and
// the audio device come and go), so a process keeps the X display of its first window.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/desktop/presentation.h"
#include "host/desktop/scanout_handover.h"
#include "host/desktop/screenshots.h"
#include "host/desktop/wake_word.h"
#include "host/flashes.h"
#include "host/host.h"
#include "host/retrace.h"
#include "host/scanout.h"
#include "host/text_mode.h"

namespace sav {

class DesktopHost final : public Host {
 public:
  DesktopHost();
  ~DesktopHost() override;
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Runs the window on the calling thread (the process's main thread) until GuestFinished:
  // opens and closes the window when the guest asks, pumps its events and presents frames.
  void RunUi();
  // Tells RunUi to close the window, if still open, and return. Call it from the guest thread
  // after its last host call.
  void GuestFinished();
  // Guest thread, after a show: the window keeps what it shows (the last text screen) until a
  // key, a click or the window's close, or a demo dropped on it, whose path it returns. Returns
  // at once, with nothing, when there is no window and none can be had for text mode.
  std::optional<std::filesystem::path> HoldWindow();
  // The demo dropped on the window since the last call, if any. The ESC its drop pressed is
  // spent: one still held back for a keyboard handler is dropped with it.
  std::optional<std::filesystem::path> TakeDroppedDemo();
  // What F12 saves pictures with; without one F12 is only a key. Set it before RunUi.
  void SetScreenshotWriter(ScreenshotWriter writer) { screenshots_.SetWriter(writer); }
  // Full screen from the start, and the path to present by, over what SAVILOMA_FULLSCREEN and
  // SAVILOMA_RENDER say. Set them before RunUi.
  void SetFullscreen(bool fullscreen) { fullscreen_ = fullscreen; }
  void SetRenderChoice(RenderChoice choice) { render_choice_ = choice; }
  // Gentle: the window shows what the gentle filter presents (host/flashes.h), so that no second
  // holds more than three flashes. Set before the show.
  void SetGentle(bool gentle) { gentle_ = gentle ? std::make_unique<GentleFilter>() : nullptr; }

  // Throws HostFailure when no window can be opened, or when SDL found no display and fell
  // back to a video driver that shows nothing.
  void SetVideoMode(uint8_t mode, const VgaState& vga) override;
  void WaitRetrace() override;
  void Delay(unsigned milliseconds) override;
  void PollPause() override;
  void SetKeyHandler(KeyHandler handler) override;
  Console& GetConsole() override { return console_; }
  // Without an audio device (or with SDL_AUDIODRIVER=dummy or none) the music runs silently
  // on the steady clock, rendered by SyncAudio.
  void OpenAudio(AudioSource& source) override;
  void SyncAudio() override;
  int64_t AudibleFrames() override;
  void CloseAudio() override;

  // How many new scan-outs the window has presented so far.
  int64_t presented_frames() const { return presented_.load(); }
  // How many F12 pictures have been written or have failed.
  int screenshots_finished() const { return screenshots_.finished(); }
  // True while sound goes to a real device rather than the silent clock.
  bool audio_device_open() const { return audio_.device != 0; }
  // The path the open window presents by (software before any window).
  RenderPath render_path() const { return render_path_.load(); }
  // How many times the window has drawn a changed text screen so far.
  int64_t presented_text_screens() const { return presented_text_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Guest side (guest_waits.cpp).
  void SleepWithScanout(Clock::time_point deadline);
  void TakeScanout();
  void WakeUi();
  // Window side (window.cpp).
  bool OpenWindow(std::string* error);
  void CloseWindow();
  void Present(bool redraw);
  void HandleEvents();
  void EndHold(std::optional<std::filesystem::path> dropped);
  void DeliverEsc();
  void DeliverBytes(const uint8_t* bytes, std::size_t count);
  void ToggleFullscreen();
  // Audio (audio_clock.cpp).
  static void AudioCallback(void* self, uint8_t* stream, int length);
  // When the song's status next differs from the one the guest last read (at the frame
  // AudibleFrames last reported), if that is known by `horizon`; the silent clock renders
  // ahead up to it to find out. A change already heard is a time in the past.
  std::optional<Clock::time_point> NextStatusChange(Clock::time_point horizon);

  Console console_;

  // Requests from the guest and answers from the window thread, guarded by mutex_.
  struct Requests {
    bool window_open = false;
    bool graphics = false;  // mode 13h: the window shows scan-outs, else the text screen
    bool guest_finished = false;
    bool ui_ended = false;
    bool video_ready = false;  // SDL video is up, so SDL_PushEvent can wake the UI
    bool woken = false;
    uint64_t open_requests = 0;
    uint64_t open_answers = 0;
    std::string open_error;
    bool holding = false;  // the guest waits in HoldWindow
    bool hold_over = false;
    std::optional<std::filesystem::path> dropped;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  Requests requests_;
  std::atomic<bool> wake_event_pending_{false};

  // The guest's retrace clock.
  const VgaState* vga_ = nullptr;
  Clock::time_point retrace_origin_;
  // What wakes the guest from a poll pause: a key, or the audio callback with a new status.
  WakeWord wake_;

  ScanoutHandover handover_;
  std::atomic<int64_t> presented_{0};

  // The window and how it presents.
  SDL_Window* window_ = nullptr;
  Presentation presentation_;
  PresentStep present_ = nullptr;
  std::atomic<RenderPath> render_path_{RenderPath::kSoftware};
  std::optional<RenderChoice> render_choice_;
  bool fullscreen_ = false;
  std::unique_ptr<GentleFilter> gentle_;  // guest thread only
  bool have_frame_ = false;
  ScreenshotSaver screenshots_;
  // What the window shows, on the window thread: the mode it last presented, and in text mode
  // the console's screen as last copied and drawn.
  bool showing_graphics_ = false;
  bool holding_ = false;
  bool text_window_allowed_ = false;
  bool text_window_failed_ = false;
  TextScreen text_screen_;
  bool text_drawn_ = false;
  std::vector<uint8_t> text_picture_ = std::vector<uint8_t>(kTextPictureBytes);
  std::atomic<int64_t> presented_text_{0};

  std::atomic<KeyHandler> key_handler_{nullptr};
  std::atomic<bool> pending_esc_{false};

  // The audio clock: a device, or the silent clock.
  struct AudioClock {
    AudioSource* source = nullptr;
    uint32_t device = 0;
    int64_t buffer_frames = 0;
    // The callback's count of frames handed over and the time it returned, published under a
    // sequence number so that the guest reads a matching pair without taking any lock the
    // audio thread could hold.
    std::atomic<uint32_t> sequence{0};
    std::atomic<int64_t> handed{0};
    std::atomic<Clock::rep> callback_time{0};
    int64_t reported = 0;
    Clock::time_point origin;
    int64_t silent_rendered = 0;
    std::vector<int16_t> silent_scratch;
  };
  AudioClock audio_;
};

}  // namespace sav
