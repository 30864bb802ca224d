// The desktop host: an SDL2 window showing mode 13h, the audio device, and the keyboard.
//
// Two threads meet here. The guest (the player's procedures) calls the Host interface on a
// thread of its own; the process's main thread runs the window in RunUi. A program uses it so:
//
//   sav::DesktopHost host;
//   int status = 0;
//   std::thread guest([&] {
//     status = RunShow(host, dir);
//     host.GuestFinished();  // always, also after a failure: RunUi returns only then
//   });
//   host.RunUi();
//   guest.join();
//   return status;
//
// Scan-outs are taken on the guest thread, inside WaitRetrace, Delay and PollPause, at the
// instants of an emulated 70.086 Hz vertical retrace: the guest is inside a host call then, so
// the VGA state is between two operations and cannot tear. The newest scan-out is handed to
// the UI thread, which presents it with vsync only when it differs from the one before. The
// guest never waits for the UI, except while the window opens and closes.
//
// Key events become scan code set 1 bytes and go to the key handler on the UI thread, as the
// keyboard interrupt would deliver them. Closing the window, SIGINT and SIGTERM press ESC.
//
// One DesktopHost at a time per process: it owns the SIGINT and SIGTERM handlers while it lives.
// SDL's video and audio subsystems, once started, stay up until the process ends (windows and
// the audio device come and go), so a process keeps the X display of its first window.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/host.h"
#include "host/scanout.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace sav {

// The retrace period: 800 x 449 dots of the 25.175 MHz dot clock.
constexpr std::chrono::nanoseconds RetraceInstant(int64_t n) {
  return std::chrono::nanoseconds{n * 14'368'000'000 / 1007};
}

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

  // Throws HostFailure when no window can be opened.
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
  // True while sound goes to a real device rather than the silent clock.
  bool audio_device_open() const { return audio_device_ != 0; }

 private:
  using Clock = std::chrono::steady_clock;

  // Guest side.
  void SleepWithScanout(Clock::time_point deadline);
  void TakeScanout();
  void WakeUi();
  // UI side.
  void OpenWindow();
  void CloseWindow();
  void Present(bool new_frame);
  void HandleEvents();
  void DeliverEsc();
  void DeliverBytes(const uint8_t* bytes, std::size_t count);
  void ToggleFullscreen();
  // Audio.
  static void AudioCallback(void* self, uint8_t* stream, int length);

  Console console_;

  // Guarded by mutex_: requests from the guest and answers from the UI.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool want_window_ = false;
  bool window_open_ = false;
  bool guest_finished_ = false;
  bool ui_ended_ = false;
  bool video_ready_ = false;  // SDL video is up, so SDL_PushEvent can wake the UI
  bool woken_ = false;
  uint64_t open_requests_ = 0;
  uint64_t open_answers_ = 0;
  std::string open_error_;
  uint32_t wake_event_ = 0;
  std::atomic<bool> wake_event_pending_{false};

  // Guest state for the retrace clock and scan-outs.
  const VgaState* vga_ = nullptr;
  Clock::time_point retrace_origin_;
  bool last_valid_ = false;

  // Three scan-out slots: the guest fills its own, then swaps it with the middle one; the UI
  // swaps its own with the middle one when that is fresh. Neither ever waits for the other.
  static constexpr int kFresh = 4;
  std::unique_ptr<Scanout[]> slots_;  // 3 handed around, plus [3]: the last one published
  int guest_slot_ = 0;
  std::atomic<int> middle_slot_{1};
  int ui_slot_ = 2;
  std::atomic<int64_t> presented_{0};

  // UI state.
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<uint32_t> pixels_;
  bool fullscreen_ = false;
  bool have_frame_ = false;

  std::atomic<KeyHandler> key_handler_{nullptr};
  std::atomic<bool> pending_esc_{false};

  // Audio: a device, or the silent clock.
  AudioSource* audio_source_ = nullptr;
  uint32_t audio_device_ = 0;
  int64_t audio_buffer_frames_ = 0;
  // The callback's count of frames handed over and the time it returned, published under a
  // sequence number so that the guest reads a matching pair without taking any lock the audio
  // thread could hold.
  std::atomic<uint32_t> audio_sequence_{0};
  std::atomic<int64_t> audio_handed_{0};
  std::atomic<Clock::rep> audio_callback_time_{0};
  int64_t audio_reported_ = 0;
  Clock::time_point audio_origin_;
  int64_t silent_rendered_ = 0;
  std::vector<int16_t> silent_scratch_;
};

}  // namespace sav
