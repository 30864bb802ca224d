#include "tool/check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/console.h"
#include "host/dos_files.h"
#include "host/zip_demo.h"
#include "tool/options.h"
#include "tool/shown_text.h"

namespace sav {

std::optional<CheckOptions> ParseCheckArguments(const std::vector<std::string>& args,
                                                std::string& error) {
  CheckOptions options;
  const CommandOption options_table[] = {
      {"--json", nullptr,
       [&](const std::string&, std::string&) {
         options.json = true;
         return true;
       }},
      {"--strict-flashes", nullptr,
       [&](const std::string&, std::string&) {
         options.strict_flashes = true;
         return true;
       }},
      {"--sheet", "a file name",
       [&](const std::string& v, std::string&) {
         options.sheet = v;
         return true;
       }},
  };
  std::vector<std::string> plain;
  if (!ParseOptions(args, options_table, plain, 1, "demo directory", error)) return std::nullopt;
  if (!plain.empty()) options.demo_dir = plain.front();
  return options;
}

int RunCheck(const CheckOptions& options) {
  // A directory or a zip. Nothing at that name cannot be read at all; a bad zip is one line.
  std::error_code status_error;
  if (!std::filesystem::exists(options.demo_dir, status_error)) {
    std::fprintf(stderr, "saviloma-tool check: '%s': no such demo directory or zip\n",
                 ShownBytes(options.demo_dir).c_str());
    return kStatusUnreadable;
  }
  std::string error;
  const std::optional<DemoFiles> opened = OpenDemo(options.demo_dir, error);
  if (!opened) {
    std::fprintf(stderr, "saviloma-tool check: %s\n", error.c_str());
    return 1;
  }
  const DemoFiles& demo = *opened;
  CheckReport report = CheckDemo(demo);
  // For those who publish: a show that flashes does not pass.
  if (options.strict_flashes && report.status == kStatusPlays &&
      std::any_of(report.findings.begin(), report.findings.end(),
                  [](const Finding& f) { return f.kind == "flashes"; })) {
    report.status = kStatusStopsOrHangs;
  }
  const std::string text = options.json ? FormatCheckJson(report) : FormatCheckText(report);
  // A report that could not be written fails the run, as the show's lost console does.
  const int status = WriteStandardOutput(text) ? report.status : std::max(report.status, 1);
  if (!options.sheet.empty() && report.status != kStatusUnreadable) {
    if (!WriteContactSheet(demo, report, options.sheet, &error)) {
      std::fprintf(stderr, "saviloma-tool check: %s\n", error.c_str());
      return status == kStatusPlays ? 1 : status;
    }
  }
  return status;
}

}  // namespace sav
