// The virtual-time host: no window and no device. Time moves only when the guest waits, the
// module is rendered offline to exactly that time, every scan-out is handed to a sink and key
// bytes arrive at scripted times, so the same demo gives the same output, bit for bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "host/console.h"
#include "host/host.h"
#include "host/retrace.h"

namespace sav {

struct ScriptedKey {
  uint8_t byte;
  int64_t tick;  // delivered at the first guest wait that reaches it
};

struct VirtualHostOptions {
  std::FILE* console_out = stdout;
  bool console_colour = false;
  // Each scan-out: the VGA state at that instant (only video[0..63999] and dac are meaningful)
  // and the tick of its retrace.
  std::function<void(const VgaState&, int64_t tick)> on_scanout;
  // Every audio frame rendered, in order: interleaved stereo.
  std::function<void(const int16_t*, std::size_t frames)> on_audio;
  std::vector<ScriptedKey> keys;
  // When time reaches this, ESC is pressed (make and break); 0 means never.
  int64_t max_ticks = 0;
  // Called once when max_ticks is reached.
  std::function<void()> on_time_limit;
  // Asked at every wait; once it says yes (a stop signal came, say), ESC is pressed there.
  bool (*stop_requested)() = nullptr;
};

class VirtualHost final : public Host {
 public:
  explicit VirtualHost(VirtualHostOptions options);

  void SetVideoMode(uint8_t mode, const VgaState& vga) override;
  void WaitRetrace() override;
  void Delay(unsigned milliseconds) override;
  void PollPause() override;
  void SetKeyHandler(KeyHandler handler) override;
  Console& GetConsole() override { return console_; }
  void OpenAudio(AudioSource& source) override;
  void SyncAudio() override;
  int64_t AudibleFrames() override { return audio_frames_; }
  void CloseAudio() override;

  int64_t ticks() const { return now_; }
  double seconds() const { return TicksToSeconds(now_); }
  int64_t scanouts() const { return scanout_count_; }
  bool time_limit_reached() const { return limit_hit_; }

 private:
  // Moves time to `target`, taking every scan-out and delivering every key on the way.
  void AdvanceTo(int64_t target);
  void DeliverKeysUpTo(int64_t tick);

  VirtualHostOptions options_;
  Console console_;
  int64_t now_ = 0;
  const VgaState* vga_ = nullptr;  // set while in mode 13h
  int64_t next_scanout_ = 0;
  int64_t scanout_count_ = 0;
  KeyHandler key_handler_ = nullptr;
  std::size_t next_key_ = 0;
  bool limit_hit_ = false;
  bool stop_pressed_ = false;
  AudioSource* audio_ = nullptr;
  int64_t audio_origin_ = 0;  // tick at which the audio clock started
  int64_t audio_frames_ = 0;
  std::vector<int16_t> audio_scratch_;
};

}  // namespace sav
