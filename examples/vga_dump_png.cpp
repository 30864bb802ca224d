// Pictures from a VGA dump: the scan-outs current at chosen show times as 320x200 paletted
// PNGs, for the README's pictures (docs/pictures/update.sh).
//
//   vga-dump-png DUMP T1,T2,... DIR     writes DIR/1.png, DIR/2.png, ... in the order given
//
// A dump holds only the scan-outs, one every 359,200 / 25,175,000 s from the switch to mode
// 13h, which the example demo makes at show time 0; the scan-out current at T is the last one
// at or before it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/virtual_host.h"
#include "tool/capture/png_file.h"
#include "tool/vga_dump.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vga-dump-png DUMP T1,T2,... DIR\n");
    return 2;
  }
  std::FILE* dump = std::fopen(argv[1], "rb");
  if (dump == nullptr) {
    std::fprintf(stderr, "vga-dump-png: cannot open '%s'\n", argv[1]);
    return 1;
  }
  std::stringstream times(argv[2]);
  int index = 0;
  for (std::string item; std::getline(times, item, ',');) {
    char* end = nullptr;
    const double seconds = std::strtod(item.c_str(), &end);
    if (end == item.c_str() || *end != '\0' || seconds < 0) {
      std::fprintf(stderr, "vga-dump-png: '%s' is no time in seconds\n", item.c_str());
      return 2;
    }
    const auto record = static_cast<long>(seconds * static_cast<double>(sav::kTicksPerSecond) /
                                          static_cast<double>(sav::kTicksPerScanout));
    sav::Scanout scanout;
    if (std::fseek(dump, record * static_cast<long>(sav::kDumpRecordSize), SEEK_SET) != 0 ||
        std::fread(scanout.video.data(), 1, scanout.video.size(), dump) != scanout.video.size() ||
        std::fread(scanout.dac.data(), 1, scanout.dac.size(), dump) != scanout.dac.size()) {
      std::fprintf(stderr, "vga-dump-png: the dump ends before %s s\n", item.c_str());
      return 1;
    }
    std::string error;
    const auto path = std::filesystem::path(argv[3]) / (std::to_string(++index) + ".png");
    if (!sav::WriteScanoutPng(path, scanout, &error)) {
      std::fprintf(stderr, "vga-dump-png: %s\n", error.c_str());
      return 1;
    }
  }
  std::fclose(dump);
  return 0;
}
