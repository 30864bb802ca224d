#include "tool/check.h"

#include <algorithm>
#include <cstdio>

#include "host/console.h"
#include "host/dos_files.h"
#include "tool/options.h"

namespace sav {

std::optional<CheckOptions> ParseCheckArguments(const std::vector<std::string>& args,
                                                std::string& error) {
  CheckOptions options;
  const OptionSpec specs[] = {
      {"--json", nullptr,
       [&](const std::string&, std::string&) {
         options.json = true;
         return true;
       }},
      {"--sheet", "a file name",
       [&](const std::string& v, std::string&) {
         options.sheet = v;
         return true;
       }},
  };
  std::vector<std::string> plain;
  if (!ParseOptions(args, specs, plain, 1, "demo directory", error)) return std::nullopt;
  if (!plain.empty()) options.demo_dir = plain.front();
  return options;
}

int RunCheck(const CheckOptions& options) {
  const DemoFiles demo{options.demo_dir, nullptr};
  const CheckReport report = CheckDemo(demo);
  const std::string text = options.json ? FormatCheckJson(report) : FormatCheckText(report);
  // A report that could not be written fails the run, as the show's lost console does.
  const int status = WriteStandardOutput(text) ? report.status : std::max(report.status, 1);
  if (!options.sheet.empty() && report.status != kStatusUnreadable) {
    std::string error;
    if (!WriteContactSheet(demo, report, options.sheet, &error)) {
      std::fprintf(stderr, "saviloma-tool check: %s\n", error.c_str());
      return status == kStatusPlays ? 1 : status;
    }
  }
  return status;
}

}  // namespace sav
