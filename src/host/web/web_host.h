// The web page's host: the guest runs on the browser's main thread and every wait unwinds to
// the browser's event loop (Asyncify) until a timer resumes it. Scan-outs go to a canvas at
// the emulated 70.086 Hz retrace, audio to an AudioWorklet in rendered blocks, keys come from
// the page as scan code set 1 bytes and the console to the page's text panel. The page's
// side of each of these is web/player.js, reached through page_calls.h. One file per concern:
// web_host.cpp (the mode switch, the keys, the text panel), guest_waits.cpp (the pacing of the
// guest's waits and the poll grid), canvas.cpp, audio.cpp, web_timing.h (their constants).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/console.h"
#include "host/flashes.h"
#include "host/host.h"
#include "host/scanout.h"

namespace sav {

// How well the host kept the retrace's pace, read by the page and its tests.
struct WebTiming {
  int64_t scanouts = 0;
  // Retraces the display missed: a wake-up a whole period or more after the retrace it was
  // for, or retraces that went by while an animating guest was busy between two waits.
  int64_t dropped = 0;
  double max_late_ms = 0;  // the latest a scan-out came after its retrace
  // The last scan-out's retrace, the first after mode 13h being 1.
  int64_t last_retrace = -1;
  int64_t wakeups = 0;  // times the browser handed the guest back its turn
  int64_t held = 0;     // scan-outs the gentle filter held back
};

class WebHost final : public Host {
 public:
  WebHost();
  ~WebHost() override;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  void SetVideoMode(uint8_t mode, const VgaState& vga) override;
  void WaitRetrace() override;
  void Delay(unsigned milliseconds) override;
  void PollPause() override;
  void SetKeyHandler(KeyHandler handler) override;
  Console& GetConsole() override { return console_; }
  void OpenAudio(AudioSource& source) override;
  void SyncAudio() override;
  int64_t AudibleFrames() override;
  void CloseAudio() override;

  // ESC as soon as the show owns the keyboard: the page's stop, or another demo started.
  void RequestStop() { stop_requested_ = true; }
  // Gentle: the canvas shows what the gentle filter presents (host/flashes.h), so that no
  // second holds more than three flashes. It may change during a show: switched on, a fresh
  // filter sees the scan-outs from the next one on; off, the next one shows the VGA state.
  void SetGentle(bool gentle);
  const WebTiming& timing() const { return timing_; }

 private:
  double NextRetrace(double now_ms) const;
  int64_t RetraceIndex(double instant_ms) const;
  // Where the guest's next wait counts from: where its last one was due to end, or the first
  // retrace's origin while the show waits for its song to be heard.
  double ShowNow() const;
  // Gives the browser its turn until `deadline_ms`, serving keys and audio on the way.
  // `exact`: wake at the deadline rather than up to a timer's grain after it.
  void SleepUntil(double deadline_ms, bool exact);
  // A wait from `from_ms` (where the guest's time stands) to `deadline_ms`.
  void SleepWithScanout(double from_ms, double deadline_ms, bool exact);
  void TakeScanout(double retrace_ms);
  // The gentle filter's turn at retrace `retrace`; what it presents is drawn where it differs.
  void PresentGently(int64_t retrace);
  // Retraces up to `until_ms` that had no scan-out of their own, the VGA state standing, for
  // the gentle filter, which sees every retrace.
  void PresentPassedGently(double until_ms);
  bool Shown() const;  // the canvas shows the VGA state as it is
  // Draws a picture on the canvas, unless the canvas shows it already.
  void Draw(const uint8_t* video, const uint8_t* dac);
  // Keys and audio; true when there was news for a poll: a key, or more music rendered.
  bool Serve();
  // Renders ahead of the worklet when its lead is low (`ahead`), or else only what is due now.
  bool FeedAudio(bool ahead);
  // Renders frames up to `target` (at most a lead's worth), pushed to the worklet as one block.
  void RenderTo(int64_t target, bool push);
  double RefillInMs();                  // until FeedAudio renders ahead again
  int64_t TakenFrames();                // by the worklet, or without a device by the clock
  double HeardAt(int64_t frame) const;  // when the listener hears `frame`

  std::FILE* console_file_;
  Console console_;
  const VgaState* vga_ = nullptr;
  double retrace_origin_ = 0;
  bool animating_ = false;        // WaitRetrace came last, with no Delay since
  bool short_poll_next_ = false;  // the next PollPause is the virtual host's 1 ms
  double wait_end_ = 0;           // when the guest's last wait was due to end
  WebTiming timing_;
  std::vector<uint32_t> pixels_;
  Scanout shown_;  // what the canvas shows
  bool shown_valid_ = false;
  bool gentle_ = false;
  std::unique_ptr<GentleFilter> filter_;  // while gentle in mode 13h
  int64_t filter_retrace_ = 0;            // the last retrace the filter saw

  KeyHandler key_handler_ = nullptr;
  bool stop_requested_ = false;

  AudioSource* audio_ = nullptr;
  bool audio_device_ = false;  // false: no Web Audio, the clock runs on with nobody listening
  double audio_origin_ = 0;
  int64_t audio_rendered_ = 0;
  int64_t audio_reported_ = 0;
  // The frame heard at the first retrace's origin, as the listener's clock is reckoned.
  int64_t song_frame_ = 0;
  double heard_off_since_ = -1;  // since when the stamps have been off the reckoning
  int64_t poll_read_ = 0;        // the frame the guest's read before the last PollPause was at
  int64_t audio_burst_ = 0;      // the frames the output takes at once, as far as the page knows
  int64_t audio_lead_ = 0;       // how far rendering runs ahead of what the worklet has taken
  std::vector<int16_t> audio_block_;
};

}  // namespace sav
