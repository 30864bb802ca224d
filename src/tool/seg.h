// saviloma-tool seg: scene files as text scripts and back.
#pragma once

#include <string>
#include <vector>

namespace sav {

// The arguments after "seg": "dump [SL.SEG]" or "build SCRIPT [-o SL.SEG]". Returns the exit
// status: 0 done, 1 a file that cannot be read or written or a script with errors (each
// written to standard error as FILE:LINE:COLUMN: message; nothing is written then), 2 a usage
// error.
int RunSeg(const std::vector<std::string>& args);

}  // namespace sav
