// Writes a demo of one scene that never ends on its own, for measuring what the player costs
// while it shows that effect: a picture of every palette index, and a song whose one pattern
// jumps back to its own start (a row every 120 ms, as most demos' songs go).
//
//   make-scene-demo DIR EFFECT      EFFECT: still, strobe, cycle, wave, smear, rotozoom, fade
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "effects/effects.h"
#include "fixtures/demo.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

int main(int argc, char** argv) {
  int effect = -1;
  for (int i = 0; argc == 3 && i < sav::kEffectCount; ++i) {
    if (std::strcmp(argv[2], sav::kEffectNames[i]) == 0) effect = i;
  }
  if (effect < 0) {
    std::fprintf(stderr,
                 "usage: make-scene-demo DIR EFFECT (still, strobe, cycle, wave, smear, "
                 "rotozoom or fade)\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  std::vector<uint8_t> pixels(64000);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double v = 128 + 60 * std::sin(x / 19.0) + 60 * std::sin(y / 11.0 + x / 37.0);
      pixels[y * 320 + x] = static_cast<uint8_t>(v);
    }
  }
  sav::writers::PcxPalette palette;
  for (int i = 0; i < 256; ++i) {
    palette[i * 3] = static_cast<uint8_t>(i);
    palette[i * 3 + 1] = static_cast<uint8_t>(255 - i);
    palette[i * 3 + 2] = static_cast<uint8_t>((i * 7) % 256);
  }
  sav::writers::WriteBytes(dir / "KUVA.PCX", sav::writers::EncodePcx(pixels, palette));

  // Scene 1 ends at position 1, which the song never reaches.
  sav::writers::S3mSong song = sav::writers::SimpleSong({0, 1});
  song.patterns[0].cells.push_back(sav::writers::PositionJumpCell(63, 1, 0));
  sav::writers::WriteS3mFile(dir / "MUSA.S3M", song);
  sav::writers::WriteBytes(
      dir / "SL.SEG",
      sav::writers::SceneFileBytes(
          "MUSA.S3M",
          {sav::writers::Picture("KUVA.PCX", static_cast<uint8_t>(effect)), sav::writers::End()}));
  return 0;
}
