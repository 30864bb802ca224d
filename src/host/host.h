// The one interface between the player (the guest) and the machine it runs on.
//
// The guest owns the VGA state; the host scans it out at its own retrace instants, but only
// while the guest is inside a host call, so a scan-out always sees a state the guest left
// between two operations and never one half written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sav {

class Console;

constexpr std::size_t kBufferSize = 65536;   // a segment: offsets wrap modulo this
constexpr std::size_t kScreenBytes = 64000;  // 320x200, the visible part of the frame buffer
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;

// The frame buffer at 0xA000 and the 256 DAC entries, 6-bit red, green, blue each.
struct VgaState {
  alignas(4096) std::array<uint8_t, kBufferSize> video{};
  std::array<uint8_t, 768> dac{};
};

// Scan code set 1 bytes, one per call, as the keyboard interrupt would deliver them.
using KeyHandler = void (*)(uint8_t byte);
// ESC's make and break codes, as a key pressed and let go.
constexpr uint8_t kEscMake = 0x01;
constexpr uint8_t kEscBreak = 0x81;
// Presses and releases ESC through `handler`: how every host ends a show on the user's
// behalf (a closed window, a stop signal, a time limit, the page's Stop).
void PressEsc(KeyHandler handler);

// Something that renders interleaved 16-bit stereo at kAudioRate frames a second.
constexpr int kAudioRate = 44100;
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual void RenderAudio(int16_t* interleaved, std::size_t frames) = 0;
  // Any thread, also while another renders: the first frame after `frame`, among those
  // rendered so far, from which what the source reports to its listener (the song's position
  // and row) is something new; -1 when none is. A host that sleeps between two polls of the
  // music wakes at that frame instead of looking every millisecond.
  virtual int64_t NextChangeAfter(int64_t /*frame*/) const { return -1; }
};

class Host {
 public:
  virtual ~Host() = default;

  // Display. Mode 0x13 starts scan-outs of `vga` (which must outlive them); any other mode
  // ends them. The desktop host opens its window on 0x13 and closes it on 3.
  virtual void SetVideoMode(uint8_t mode, const VgaState& vga) = 0;
  // Returns at the end of the next vertical retrace (scan-out).
  virtual void WaitRetrace() = 0;
  virtual void Delay(unsigned milliseconds) = 0;
  // Called between two polls of the music: the virtual host advances 1 ms, the desktop host
  // sleeps until the song's status changes, a key arrives or a new picture is due.
  virtual void PollPause() = 0;

  // Keyboard: the handler receives every key byte from now on; nullptr removes it.
  virtual void SetKeyHandler(KeyHandler handler) = 0;

  virtual Console& GetConsole() = 0;

  // Audio. OpenAudio starts the audio clock at frame 0 and pulls frames from `source` as the
  // clock runs; CloseAudio stops pulling. SyncAudio lets a host that renders on demand catch
  // up to the present; AudibleFrames is how many frames have reached the listener so far.
  virtual void OpenAudio(AudioSource& source) = 0;
  virtual void SyncAudio() = 0;
  virtual int64_t AudibleFrames() = 0;
  virtual void CloseAudio() = 0;
};

// The host the running show talks to; set by the show's entry for the length of the show.
void SetCurrentHost(Host* host);
Host& CurrentHost();

// Raised by a host that cannot do what the show needs (no window, say). The show's entry
// catches it, cleans up like any other failure and exits with status 1.
struct HostFailure {
  std::string message;  // one line, without the line end
};

}  // namespace sav
