// The flashes a whole show holds, found by playing it in virtual time with nothing shown and
// nothing heard: what the player warns of before it plays a demo, and what the page tells
// before it plays one.
#pragma once

#include <vector>

#include "host/dos_files.h"
#include "host/flashes.h"

namespace sav {

struct FlashScan {
  std::vector<FlashStretch> stretches;  // the hazardous stretches found
  // False when the play took longer than its budget of the machine's time and was given up
  // (a very long show, or one that hangs): the stretches are then those up to there.
  bool complete = true;
};
FlashScan ScanShowForFlashes(const DemoFiles& demo, double budget_seconds);

}  // namespace sav
