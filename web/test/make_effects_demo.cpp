// Writes a short demo that plays every effect code once, unknown codes and an empty record
// included, over a quick tune: the web build's render is compared with the native one on it.
// With --still, a demo of one still picture held for 16 s instead, for measuring how little
// the page works while nothing moves.
//
//   make-effects-demo [--still] DIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "writers/files.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"
#include "writers/scene_writer.h"

int main(int argc, char** argv) {
  const bool still = argc == 3 && std::string(argv[1]) == "--still";
  if (argc != 2 && !still) {
    std::fprintf(stderr, "usage: make-effects-demo [--still] DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  std::filesystem::create_directories(dir);
  // Speed 2 at tempo 250: a scene every 1.28 s.
  sav::writers::WriteS3mFile(dir / "TAHTI.S3M",
                             sav::writers::SimpleSong({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2, 250));
  std::vector<uint8_t> pixels(64000);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t x = i % 320, y = i / 320;
    pixels[i] = static_cast<uint8_t>((x * x + y * 3 + (x ^ y)) & 255);
  }
  sav::writers::PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
  sav::writers::WriteBytes(dir / "KUVA.PCX", sav::writers::EncodePcx(pixels, palette));
  std::vector<sav::writers::SceneRecord> scenes;
  if (still) {
    // Speed 6 at tempo 60: a row every 0.25 s, the first pattern 16 s.
    sav::writers::WriteS3mFile(dir / "TAHTI.S3M", sav::writers::SimpleSong({0, 1}, 6, 60));
    scenes = {sav::writers::Picture("KUVA.PCX", 0), sav::writers::End()};
    sav::writers::WriteBytes(dir / "SL.SEG", sav::writers::SceneFileBytes("TAHTI.S3M", scenes));
    return 0;
  }
  for (uint8_t effect = 0; effect < 8; ++effect) {
    scenes.push_back(sav::writers::Picture("KUVA.PCX", effect));
  }
  scenes.push_back(sav::writers::Empty());
  scenes.push_back(sav::writers::Picture("kuva.pcx", 200));
  scenes.push_back(sav::writers::End());
  sav::writers::WriteBytes(dir / "SL.SEG", sav::writers::SceneFileBytes("TAHTI.S3M", scenes));
  return 0;
}
