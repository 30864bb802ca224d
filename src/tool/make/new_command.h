// saviloma-tool new: a starting demo from a module and pictures.
#pragma once

#include <string>
#include <vector>

namespace sav {

// The arguments after "new": DIR --music M.S3M PIC... [--fit crop|scale|pad] [--effects LIST].
// Writes DIR (made when missing; refused when it holds anything) with the module and the
// pictures under 8.3 names, show.txt and the SL.SEG it builds to, then prints what check says
// of it. Returns 0 when the demo is written, 1 when an input is refused or a file cannot be
// written (nothing is left then), 2 for a usage error.
int RunNew(const std::vector<std::string>& args);

}  // namespace sav
