// The web build's virtual-time render, run under node: the player's procedures on the
// virtual-time host, compiled to WebAssembly, writing the VGA dump and the WAV exactly as
// `saviloma-tool render` does, so that a test can compare the two byte for byte. It takes the
// render options that need no video encoder:
//
//   saviloma-tool-node render [DIR] [--vga-dump FILE] [--audio FILE.wav] [--keys LIST]
//                             [--max-seconds S]
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/main.h"
#include "host/console.h"
#include "host/virtual_host.h"
#include "output/capture/vga_dump.h"
#include "output/capture/wav_file.h"
#include "tool/show_time.h"

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr, "saviloma-tool-node: %s\n", why.c_str());
  return 2;
}

int Failure(const std::string& why) {
  std::fprintf(stderr, "saviloma-tool-node: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  sav::HoldStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args.front() != "render") return Usage("usage: render [DIR] [OPTIONS]");
  std::string dir = ".";
  std::string dump_path;
  std::string wav_path;
  sav::VirtualHostOptions host_options;
  host_options.console_out = stdout;
  host_options.console_colour = sav::Console::WantsColour(stdout);
  bool have_dir = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if ((a == "--vga-dump" || a == "--audio" || a == "--keys" || a == "--max-seconds") &&
        !has_value) {
      return Usage(a + " needs a value");
    }
    if (a == "--vga-dump") {
      dump_path = args[++i];
    } else if (a == "--audio") {
      wav_path = args[++i];
    } else if (a == "--keys") {
      std::string error;
      auto keys = sav::ParseKeyList(args[++i], error);
      if (!keys) return Usage(error);
      host_options.keys.insert(host_options.keys.end(), keys->begin(), keys->end());
    } else if (a == "--max-seconds") {
      double seconds = 0;
      if (!sav::ParseSeconds(args[++i], seconds) || !(seconds > 0)) {
        return Usage("bad --max-seconds '" + args[i] + "'");
      }
      host_options.max_ticks = sav::LimitToTicks(seconds);
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else if (!have_dir) {
      dir = a;
      have_dir = true;
    } else {
      return Usage("more than one demo directory given");
    }
  }

  std::string error;
  std::unique_ptr<sav::VgaDumpWriter> dump;
  if (!dump_path.empty()) {
    dump = std::make_unique<sav::VgaDumpWriter>();
    if (!dump->Open(dump_path, &error)) return Failure(error);
    host_options.on_scanout = [&dump](const sav::VgaState& vga, int64_t) { dump->Write(vga); };
  }
  sav::WavFile wav;
  if (!wav_path.empty()) {
    if (!wav.Open(wav_path, &error)) return Failure(error);
    host_options.on_audio = [&wav](const int16_t* frames, std::size_t count) {
      wav.Write(frames, count);
    };
  }
  sav::VirtualHost host(std::move(host_options));
  int status = sav::RunShow(host, dir);
  std::string dump_error, wav_error;
  const bool dump_ok = !dump || dump->Close(&dump_error);
  const bool wav_ok = !wav.is_open() || wav.Close(&wav_error);
  if (!dump_ok) Failure(dump_error);
  if (!wav_ok) Failure(wav_error);
  if ((!dump_ok || !wav_ok) && status == 0) status = 1;
  return status;
}
