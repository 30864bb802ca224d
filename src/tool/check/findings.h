// check's findings: the scene file read as the sequencer reads it, the pictures and the module
// tried by the player's own loaders, and each scene's times from a play of the show
// (timeline.h), each finding with its scene, record, byte and file.
#pragma once

#include "host/dos_files.h"
#include "tool/check/report.h"
#include "tool/check/timeline.h"

namespace sav {

// `budget_seconds`: the most the play of the show may take on the clock (timeline.h).
CheckReport CheckDemo(const DemoFiles& demo, double budget_seconds = kCheckBudgetSeconds);
// The same for a directory.
inline CheckReport CheckDemo(const std::filesystem::path& dir) {
  return CheckDemo(DemoFiles{dir, nullptr});
}

}  // namespace sav
