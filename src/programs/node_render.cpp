// The web build's virtual-time render, run under node: the player's procedures on the
// virtual-time host, compiled to WebAssembly, writing the VGA dump and the WAV exactly as
// `saviloma-tool render` does, so that a test can compare the two byte for byte. It takes the
// render options that need no video encoder:
//
//   saviloma-tool-node render [DIR] [--vga-dump FILE] [--audio FILE.wav] [--keys LIST]
//                             [--max-seconds S]
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/main.h"
#include "host/console.h"
#include "host/virtual_host.h"
#include "output/capture/vga_dump.h"
#include "output/capture/wav_file.h"
#include "tool/render_options.h"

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
  args.erase(args.begin());
  std::string error;
  const std::optional<sav::RenderOptions> options = sav::ParseRenderArguments(args, error);
  if (!options) return Usage(error);
  if (!options->videos.empty() || !options->frames_dir.empty() || !options->pictures_at.empty()) {
    return Usage("this render writes --vga-dump and --audio only");
  }
  if (options->from_scene != 0 || options->start_seconds > 0) {
    return Usage("this render writes the whole show: no --from-scene or --start");
  }
  sav::VirtualHostOptions host_options;
  host_options.console_out = stdout;
  host_options.console_colour = sav::Console::WantsColour(stdout);
  host_options.keys = options->keys;
  if (options->max_seconds > 0) host_options.max_ticks = sav::LimitToTicks(options->max_seconds);

  std::unique_ptr<sav::VgaDumpWriter> dump;
  if (!options->vga_dump.empty()) {
    dump = std::make_unique<sav::VgaDumpWriter>();
    if (!dump->Open(options->vga_dump, &error)) return Failure(error);
    host_options.on_scanout = [&dump](const sav::VgaState& vga, int64_t) { dump->Write(vga); };
  }
  sav::WavFile wav;
  if (!options->audio_wav.empty()) {
    if (!wav.Open(options->audio_wav, &error)) return Failure(error);
    host_options.on_audio = [&wav](const int16_t* frames, std::size_t count) {
      wav.Write(frames, count);
    };
  }
  sav::VirtualHost host(std::move(host_options));
  int status = sav::RunShow(host, options->demo_dir);
  std::string dump_error, wav_error;
  const bool dump_ok = !dump || dump->Close(&dump_error);
  const bool wav_ok = !wav.is_open() || wav.Close(&wav_error);
  if (!dump_ok) Failure(dump_error);
  if (!wav_ok) Failure(wav_error);
  if ((!dump_ok || !wav_ok) && status == 0) status = 1;
  return status;
}
