// check's reports of what it found: one line a scene and a finding, or the same as one JSON
// object (docs/check.schema.json). Every name in them is shown through shown_text.h.
#pragma once

#include <string>

#include "tool/check/report.h"

namespace sav {

std::string FormatCheckText(const CheckReport& report);
std::string FormatCheckJson(const CheckReport& report);

}  // namespace sav
