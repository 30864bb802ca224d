#include "tool/render.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/show.h"
#include "tool/vga_dump.h"
#include "tool/wav_file.h"

namespace sav {

namespace {

bool ParseSeconds(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  seconds = std::strtod(text.c_str(), &end);
  return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(seconds) && seconds >= 0 &&
         seconds < 1e7;
}

int64_t SecondsToTicks(double seconds) {
  return static_cast<int64_t>(std::llround(seconds * static_cast<double>(kTicksPerSecond)));
}

}  // namespace

bool TakeDemoDirArgument(const std::string& arg, std::string& demo_dir, bool& have_dir,
                         std::string& error) {
  if (!arg.empty() && arg[0] == '-') {
    error = "unknown option '" + arg + "'";
    return false;
  }
  if (have_dir) {
    error = "more than one demo directory given";
    return false;
  }
  demo_dir = arg;
  have_dir = true;
  return true;
}

std::optional<std::vector<ScriptedKey>> ParseKeyList(const std::string& list, std::string& error) {
  std::vector<ScriptedKey> keys;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string entry = list.substr(start, comma - start);
    const std::size_t at = entry.find('@');
    double seconds = 0;
    if (at == std::string::npos || !ParseSeconds(entry.substr(at + 1), seconds)) {
      error = "bad key entry '" + entry + "' (expected BYTE@SECONDS)";
      return std::nullopt;
    }
    const std::string byte_text = entry.substr(0, at);
    char* end = nullptr;
    errno = 0;
    const unsigned long byte = std::strtoul(byte_text.c_str(), &end, 0);
    if (byte_text.empty() || errno != 0 || *end != '\0' || byte > 255 || byte_text[0] == '-') {
      error = "bad key byte '" + byte_text + "' (0..255, decimal or 0x hex)";
      return std::nullopt;
    }
    keys.push_back({static_cast<uint8_t>(byte), SecondsToTicks(seconds)});
    start = comma + 1;
  }
  return keys;
}

std::optional<RenderOptions> ParseRenderArguments(const std::vector<std::string>& args,
                                                  std::string& error) {
  RenderOptions options;
  bool have_dir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* what) -> const std::string* {
      if (i + 1 >= args.size()) {
        error = a + " needs " + what;
        return nullptr;
      }
      return &args[++i];
    };
    if (a == "--vga-dump") {
      const std::string* v = value("a file name");
      if (v == nullptr) return std::nullopt;
      options.vga_dump = *v;
    } else if (a == "--audio") {
      const std::string* v = value("a file name");
      if (v == nullptr) return std::nullopt;
      options.audio_wav = *v;
    } else if (a == "--max-seconds") {
      const std::string* v = value("a number of seconds");
      if (v == nullptr) return std::nullopt;
      if (!ParseSeconds(*v, options.max_seconds) || options.max_seconds <= 0) {
        error = "bad --max-seconds '" + *v + "' (a positive number of seconds)";
        return std::nullopt;
      }
    } else if (a == "--keys") {
      const std::string* v = value("a key list");
      if (v == nullptr) return std::nullopt;
      auto keys = ParseKeyList(*v, error);
      if (!keys) return std::nullopt;
      options.keys.insert(options.keys.end(), keys->begin(), keys->end());
    } else if (!TakeDemoDirArgument(a, options.demo_dir, have_dir, error)) {
      return std::nullopt;
    }
  }
  return options;
}

int RunRender(const RenderOptions& options) {
  VirtualHostOptions host_options;
  host_options.console_out = stdout;
  host_options.console_colour = Console::WantsColour(stdout);
  host_options.keys = options.keys;

  std::unique_ptr<VgaDumpWriter> dump;
  if (!options.vga_dump.empty()) {
    dump = std::make_unique<VgaDumpWriter>(options.vga_dump);
    if (!dump->ok()) {
      std::fprintf(stderr, "saviloma-tool: cannot write '%s'\n", options.vga_dump.c_str());
      return 1;
    }
    host_options.on_scanout = [&dump](const VgaState& vga) { dump->Write(vga); };
  }
  WavFile wav;
  if (!options.audio_wav.empty()) {
    if (!wav.Open(options.audio_wav)) {
      std::fprintf(stderr, "saviloma-tool: cannot write '%s'\n", options.audio_wav.c_str());
      return 1;
    }
    host_options.on_audio = [&wav](const int16_t* frames, std::size_t count) {
      wav.Write(frames, count);
    };
  }
  if (options.max_seconds > 0) {
    host_options.max_ticks = SecondsToTicks(options.max_seconds);
    host_options.on_time_limit = [seconds = options.max_seconds] {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "saviloma-tool: the show reached the time limit of %g s and is ended as "
                   "by ESC\n",
                   seconds);
    };
  }

  VirtualHost host(std::move(host_options));
  const int status = RunShow(host, options.demo_dir);
  std::fflush(stdout);
  bool outputs_ok = true;
  if (dump && !dump->Close()) {
    std::fprintf(stderr, "saviloma-tool: writing '%s' failed\n", options.vga_dump.c_str());
    outputs_ok = false;
  }
  if (wav.is_open() && !wav.Close()) {
    std::fprintf(stderr, "saviloma-tool: writing '%s' failed\n", options.audio_wav.c_str());
    outputs_ok = false;
  }
  return (!outputs_ok && status == 0) ? 1 : status;
}

}  // namespace sav
