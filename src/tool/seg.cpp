#include "tool/seg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/dos_files.h"
#include "output/png_file.h"
#include "output/staged_file.h"
#include "tool/options.h"
#include "tool/scene_script.h"
#include "tool/shown_text.h"

namespace sav {

namespace {

int Usage(const std::string& why) {
  return CommandUsageError("saviloma-tool seg", "seg dump [SL.SEG], seg build SCRIPT [-o SL.SEG]",
                           why);
}

// The most a script may hold: some 15,000 lines of the longest statement, where a scene file
// has room for 42 records.
constexpr std::size_t kLargestScript = std::size_t{1} << 20;
// The errors of a script shown before the rest are only counted.
constexpr std::size_t kErrorsShown = 20;
// The most of a file name a message quotes.
constexpr std::size_t kEchoedName = 200;

std::string ShownPath(const std::string& path) {
  return path == "-" ? std::string("standard input") : "'" + ShownBytes(path, kEchoedName) + "'";
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Reads on from `fd` to its end, or to one byte past `limit`. False on a read error.
bool ReadBounded(int fd, std::size_t limit, std::string& bytes) {
  char chunk[1 << 16];
  while (bytes.size() <= limit) {
    const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
    const ssize_t got = read(fd, chunk, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// A file the tool reads beside the show, named on the command line ("-" for standard input):
// only a regular file, found so without waiting on its open (a FIFO is refused at once), and
// at most `limit` bytes of it; `rule` says what the limit is, for the message. Standard input
// may be a pipe or a terminal, read up to one byte past the limit. False, with one line in
// `error`, when it cannot be read or holds more.
bool ReadInputFile(const std::string& path, std::size_t limit, const char* rule, std::string& bytes,
                   std::string& error) {
  const std::string shown = ShownPath(path);
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO
                                : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
  } else if (!standard_input && !S_ISREG(st.st_mode)) {
    error = "cannot read " + shown + ": " + KindOf(st.st_mode) + ", not a file";
    ok = false;
  } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) {
    error = shown + " is " + std::to_string(st.st_size) + " bytes; " + rule;
    ok = false;
  } else if (!ReadBounded(fd, limit, bytes)) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
    ok = false;
  } else if (bytes.size() > limit) {
    error = shown + " holds more than " + std::to_string(limit) + " bytes; " + rule;
    ok = false;
  }
  if (!standard_input) close(fd);
  return ok;
}

int Dump(const std::string& path) {
  std::string bytes;
  std::string error;
  const std::string rule = "a scene file has exactly " + std::to_string(kSceneFileSize);
  if (!ReadInputFile(path, kSceneFileSize, rule.c_str(), bytes, error)) {
    std::fprintf(stderr, "saviloma-tool seg: %s\n", error.c_str());
    return 1;
  }
  if (bytes.size() != kSceneFileSize) {
    std::fprintf(stderr, "saviloma-tool seg: %s is %zu bytes; %s\n", ShownPath(path).c_str(),
                 bytes.size(), rule.c_str());
    return 1;
  }
  SceneFileData data;
  std::copy(bytes.begin(), bytes.end(), data.begin());
  return WriteStandardOutput(DumpSceneScript(data)) ? 0 : 1;
}

int Build(const std::string& script_path, const std::string& out_path) {
  std::string script;
  std::string error;
  const std::string rule = "a script has at most " + std::to_string(kLargestScript) + " bytes";
  if (!ReadInputFile(script_path, kLargestScript, rule.c_str(), script, error)) {
    std::fprintf(stderr, "saviloma-tool seg: %s\n", error.c_str());
    return 1;
  }
  std::vector<ScriptError> errors;
  const auto file = BuildSceneScript(script, &errors);
  if (!file) {
    const std::string shown = script_path == "-" ? "-" : ShownBytes(script_path, kEchoedName);
    for (std::size_t i = 0; i < errors.size() && i < kErrorsShown; ++i) {
      const ScriptError& e = errors[i];
      std::fprintf(stderr, "%s:%d:%d: %s\n", shown.c_str(), e.line, e.column, e.message.c_str());
    }
    if (errors.size() > kErrorsShown) {
      std::fprintf(stderr, "%s: %zu more errors not shown\n", shown.c_str(),
                   errors.size() - kErrorsShown);
    }
    return 1;
  }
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
    return Dump(found.error == 0 ? found.path.lexically_normal().string() : "SL.SEG");
  }
  if (what == "build") {
    std::string out = "SL.SEG";
    const CommandOption options_table[] = {
        {"-o", "a file name", [&](const std::string& v, std::string&) {
           out = v;
           return true;
         }}};
    std::vector<std::string> plain;
    std::string error;
    if (!ParseOptions({args.begin() + 1, args.end()}, options_table, plain, 1, "script", error)) {
      return Usage(error);
    }
    if (plain.empty()) return Usage("build needs a script ('-' reads standard input)");
    return Build(plain.front(), out);
  }
  return Usage("unknown seg command '" + what + "'");
}

}  // namespace sav
