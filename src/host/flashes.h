// The flashes a show holds, and a gentle way to show them.
//
// Both are fed the scan-outs in show order, with the tick of each (the dot clock's
// kTicksPerSecond of host/virtual_host.h). `FlashAnalyser` finds the stretches of the show
// that hold more than three general flashes, or more than three red flashes, in some second;
// `GentleFilter` turns each scan-out into the one a host presents instead, so that no second
// of what is shown holds more than three of either.
//
// Viewing. The picture is taken as seen about 40 degrees wide: its 320 pixels span 40
// degrees and, shown at 4:3, its 200 rows 30. A 10-degree field is so 80 pixels wide and
// 200/3 rows high, and a quarter of it, 1,334 pixels, is the least area a general flash has.
//
// Luminance. A DAC entry's six bits v become (v << 2) | (v >> 4), then linear light by the
// sRGB transfer function; relative luminance is 0.2126 R + 0.7152 G + 0.0722 B.
//
// Transitions. A transition is a change of relative luminance of at least 0.1 where the
// darker state is below 0.8. A red transition is a change of (R - G - B) x 320 of more than
// 20 (negative values counted as 0, R, G and B linear), to or from a saturated red, a state
// with R / (R + G + B) of at least 0.8: the Trace Center's working definition. Changes are
// counted from the extreme reached since the last transition, so a slow drift adds up and a
// fade makes one transition each way, however many steps it takes.
//
// What is tracked. Each of the 256 palette entries follows its own luminance and redness as
// the DAC changes, and a pixel whose index stays the same makes a transition when its entry
// does; where the frame buffer changes, the pixel's step from the colour it showed at the
// scan-out before to the one it shows now is judged on its own. So a scan-out that changes
// only the DAC costs a table of 256 entries unless an entry makes a transition, and pixels
// are visited only where the frame buffer changed or an entry made a transition. Pixels are
// taken in spots of 2 x 2 (a quarter of a degree): a spot makes a transition when at least
// two of its pixels make it and fewer than two the opposite one, and it counts for the
// pixels that make it.
//
// Flashes. A spot's flash is a transition and the opposing one that follows it within a
// second. Spots that make a transition the same way at one scan-out over a quarter of some
// 10-degree field (at least 1,334 pixels in some block of 10 x 9 cells of 8 x 8 pixels: 80 x
// 72 pixels, the field rounded up to whole cells) make a general transition; a general flash
// is made of spots that made their first transition together at one and their second
// together at another scan-out, over a quarter of a field again. Pixels that change at
// different moments, as under most moving pictures, make no general flash, and neither does
// a flash over less than a quarter of a field; a grating that moves by half its period each
// scan-out does flash. Flashes that end in consecutive scan-outs are one. Red flashes are
// found the same way, on the red transitions, and counted apart.
//
// Hazard. A second holds a flash when it holds both of its transitions, and it holds as many
// flashes as it holds that share no transition (two halves of the screen flashing out of step
// flash as often as each one does). A stretch is hazardous where some second holds more than
// three general flashes or more than three red ones; it runs from the first transition of its
// first flash to the second transition of its last, or on to the first general transition
// that follows within a second (the next scene's picture, say), since until then the screen
// still shows the flashing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/scanout.h"

namespace sav {

struct FlashStretch {
  int64_t start_tick = 0;
  int64_t end_tick = 0;
  int general_peak = 0;  // the most general flashes any one second within it holds
  int red_peak = 0;
  int general_flashes = 0;  // the flashes that lie within it
  int red_flashes = 0;
};

struct FlashState;
struct GentleState;

// Watches a show and keeps its flashes. Add every scan-out in order; Stretches may be asked
// at any time and sees what has been added so far.
class FlashAnalyser {
 public:
  FlashAnalyser();
  ~FlashAnalyser();
  FlashAnalyser(const FlashAnalyser&) = delete;
  FlashAnalyser& operator=(const FlashAnalyser&) = delete;

  // `video` holds 64,000 palette indices, `dac` 768 six-bit entries (the low six bits count).
  void Add(const uint8_t* video, const uint8_t* dac, int64_t tick);
  void Add(const Scanout& scanout, int64_t tick) {
    Add(scanout.video.data(), scanout.dac.data(), tick);
  }
  std::vector<FlashStretch> Stretches() const;

 private:
  std::unique_ptr<FlashState> state_;
};

// What a host presents in place of each scan-out, online and without looking ahead. Every
// scan-out passes exactly as it is (frame buffer and DAC) except these, which are held back:
// one that makes a general transition that brightens while the last second holds three
// general flashes, or a red transition, other than in a scan-out that darkens, while it holds
// three red ones (every flash has such a transition, so no second of what is presented holds
// a fourth; one that would end a fourth all the same is held back too); and one that repeats
// within a second a picture held back, so that a strobe once calmed stays calm. Held back, a change
// of the DAC alone is blended, entry by entry, toward the colour last presented, as far as keeps
// each entry's change within half a transition; a change of the frame buffer shows the last
// presented scan-out again. A strobe so shows its first three flashes and then its picture with a
// soft pulse, the darker of its two states, whichever it began in; the next scene passes as it is;
// the guest, its timing and the music never know.
class GentleFilter {
 public:
  GentleFilter();
  ~GentleFilter();
  GentleFilter(const GentleFilter&) = delete;
  GentleFilter& operator=(const GentleFilter&) = delete;

  // The scan-out to present; it stays valid until the next call.
  const Scanout& Present(const uint8_t* video, const uint8_t* dac, int64_t tick);
  const Scanout& Present(const Scanout& scanout, int64_t tick) {
    return Present(scanout.video.data(), scanout.dac.data(), tick);
  }
  // Whether the last Present held something back (what it returned differs from its input).
  bool held() const { return held_; }

 private:
  std::unique_ptr<GentleState> state_;
  bool held_ = false;
};

}  // namespace sav
