#include "tool/seg.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "host/dos_files.h"
#include "output/png_file.h"
#include "output/staged_file.h"
#include "tool/options.h"
#include "tool/scene_script.h"

namespace sav {

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "saviloma-tool seg: %s (seg dump [SL.SEG], seg build SCRIPT [-o SL.SEG]); "
               "'saviloma-tool --help' lists the commands and options\n",
               why.c_str());
  return 2;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  if (path == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return !in.bad();
}

int Dump(const std::string& path) {
  std::string bytes;
  if (!ReadWhole(path, bytes)) {
    std::fprintf(stderr, "saviloma-tool seg: cannot read '%s'\n", path.c_str());
    return 1;
  }
  if (bytes.size() != kSceneFileSize) {
    std::fprintf(stderr, "saviloma-tool seg: '%s' is %zu bytes; a scene file has exactly %u\n",
                 path.c_str(), bytes.size(), kSceneFileSize);
    return 1;
  }
  SceneFileData data;
  std::copy(bytes.begin(), bytes.end(), data.begin());
  const std::string script = DumpSceneScript(data);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Build(const std::string& script_path, const std::string& out_path) {
  std::string script;
  if (!ReadWhole(script_path, script)) {
    std::fprintf(stderr, "saviloma-tool seg: cannot read '%s'\n", script_path.c_str());
    return 1;
  }
  std::vector<ScriptError> errors;
  const auto file = BuildSceneScript(script, &errors);
  if (!file) {
    for (const ScriptError& e : errors) {
      std::fprintf(stderr, "%s:%d:%d: %s\n", script_path.c_str(), e.line, e.column,
                   e.message.c_str());
    }
    return 1;
  }
  std::string error;
  if (!WriteFileAtomically(out_path, *file, &error)) {
    std::fprintf(stderr, "saviloma-tool seg: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RunSeg(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("dump or build?");
  const std::string& what = args[0];
  if (what == "dump") {
    if (args.size() > 2) return Usage("dump takes one scene file");
    if (args.size() == 2) return Dump(args[1]);
    // The player's own scene file, found as the player finds it (sl.seg will do).
    SetDemoDirectory(".");
    const Resolved found = ResolveDemoName("SL.SEG");
    return Dump(found.error == 0 ? found.path.string() : "SL.SEG");
  }
  if (what == "build") {
    std::string out = "SL.SEG";
    const OptionSpec specs[] = {{"-o", "a file name", [&](const std::string& v, std::string&) {
                                   out = v;
                                   return true;
                                 }}};
    std::vector<std::string> plain;
    std::string error;
    if (!ParseOptions({args.begin() + 1, args.end()}, specs, plain, 1, "script", error)) {
      return Usage(error);
    }
    if (plain.empty()) return Usage("build needs a script ('-' reads standard input)");
    return Build(plain.front(), out);
  }
  return Usage("unknown seg command '" + what + "'");
}

}  // namespace sav
