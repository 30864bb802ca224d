/*
 * Converts one picture file into a 320x200 PCX from the command line. The arguments are parsed
 * first; then the source is read, an output name is settled, and the picture is decoded, fitted
 * and encoded, each step stopping the run with a message if it fails. Writing comes last, so a
 * refused picture does not touch an output file that already exists.
 */
#include "tool/make/pcx_command.h"

#include <cstdio>
#include <filesystem>

#include "output/staged_file.h"
#include "tool/make/names.h"
#include "tool/make/picture.h"
#include "tool/make/source_file.h"
#include "tool/options.h"

namespace sav {

namespace {

constexpr const char* kCommand = "saviloma-tool pcx";

int Usage(const std::string& why) {
  return CommandUsageError(kCommand, "pcx IMAGE [-o NAME.PCX] [--fit crop|scale|pad]", why);
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kCommand, why.c_str());
  return 1;
}

}  // namespace

int RunPcx(const std::vector<std::string>& args) {
  std::string out;
  Fit fit = Fit::kCrop;
  const CommandOption options_table[] = {
      {"-o", "a file name",
       [&](const std::string& v, std::string&) {
         out = v;
         return true;
       }},
      {"--fit", "crop, scale or pad",
       [&](const std::string& v, std::string& error) {
         const auto chosen = FitFromName(v);
         if (!chosen) {
           error = "--fit takes crop, scale or pad, not '" + v + "'";
           return false;
         }
         fit = *chosen;
         return true;
       }},
  };
  std::vector<std::string> plain;
  std::string error;
  if (!ParseOptions(args, options_table, plain, 1, "picture", error)) return Usage(error);
  if (plain.empty()) return Usage("which picture?");
  const std::filesystem::path input = plain.front();

  const auto bytes = ReadSourceFile(input, kMaxPictureFileSize, &error);
  if (!bytes) return Fail(error);
  // An empty name stands for no -o. The name is settled before decoding, so one that cannot be
  // made is refused without that work.
  if (out.empty()) {
    const auto name = DemoFileName(input.filename().string(), ".PCX", &error);
    if (!name) {
      return Fail("cannot name the PCX after " + Quoted(input.filename()) + ": the name " + error +
                  "; give one with -o");
    }
    out = *name;
  }
  const auto source = DecodePicture(*bytes, input.filename().string(), &error);
  if (!source) return Fail(Quoted(input) + " " + error);
  const auto screen = MakeScreenPicture(*source, fit, &error);
  if (!screen) return Fail(Quoted(input) + ": " + error);
  if (!WriteFileAtomically(out, ScreenPcx(*screen), &error)) return Fail(error);

  std::printf("%s: %s, %s\n", Quoted(out).c_str(), Quoted(input).c_str(),
              DescribeConversion(*source, fit, *screen).c_str());
  // The flush shows whether the report got out: when it fails the status is 1, although the PCX
  // has been written by then.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace sav
