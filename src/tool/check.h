// saviloma-tool check: what a demo will do, found without watching it. Its pieces are in
// src/tool/check/: the timeline (the show played in virtual time), the findings, and the
// reports (text, JSON, the contact sheet).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tool/check/findings.h"
#include "tool/check/reports.h"
#include "tool/check/sheet.h"

namespace sav {

struct CheckOptions {
  std::string demo_dir = ".";
  bool json = false;
  std::string sheet;  // a PNG contact sheet to write; empty: none
  bool strict_flashes = false;  // a stretch of flashes makes the status 1
};
// The arguments after "check"; nullopt and `error` on a usage error.
std::optional<CheckOptions> ParseCheckArguments(const std::vector<std::string>& args,
                                                std::string& error);
// Prints the report and returns its status (1 also when the sheet cannot be written).
int RunCheck(const CheckOptions& options);

}  // namespace sav
