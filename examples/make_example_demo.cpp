// Writes the example demo into a directory: a scene file that runs every effect once, repeats
// one through an empty record and ends with the end record, a tune of about 70 seconds, and
// generated pictures. The build runs it, and the files are installed as they come out, so
// they must be the same bytes on every run and every machine: nothing here reads the clock,
// the environment or a random source.
//
//   make-example-demo DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"
#include "writers/scene_writer.h"

namespace {

using sav::writers::Bytes;
using sav::writers::PcxPalette;

constexpr double kPi = 3.14159265358979323846;

PcxPalette Gradient(double r_phase, double g_phase, double b_phase) {
  PcxPalette p;
  for (int i = 0; i < 256; ++i) {
    const double a = i * 2 * kPi / 256;
    p[i * 3] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(a + r_phase));
    p[i * 3 + 1] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(a + g_phase));
    p[i * 3 + 2] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(a + b_phase));
  }
  return p;
}

// Indices 10..129: sky from deep blue to orange; 130..189: water from dark to light; 240..255
// the glints and the sun.
PcxPalette Sunset() {
  PcxPalette p{};
  auto set = [&p](int i, double r, double g, double b) {
    p[i * 3] = static_cast<uint8_t>(r);
    p[i * 3 + 1] = static_cast<uint8_t>(g);
    p[i * 3 + 2] = static_cast<uint8_t>(b);
  };
  for (int i = 10; i < 130; ++i) {
    const double t = (i - 10) / 119.0;
    set(i, 20 + 235 * t, 10 + 120 * t * t, 90 - 60 * t);
  }
  for (int i = 130; i < 190; ++i) {
    const double t = (i - 130) / 59.0;
    set(i, 10 + 60 * t, 20 + 50 * t, 60 + 70 * t);
  }
  for (int i = 240; i < 256; ++i) set(i, 255, 220 + (i - 240) * 2, 120 + (i - 240) * 8);
  return p;
}

template <typename F>
Bytes Picture(F pixel, const PcxPalette& palette) {
  std::vector<uint8_t> pixels(64000);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) pixels[y * 320 + x] = static_cast<uint8_t>(pixel(x, y));
  }
  return sav::writers::EncodePcx(pixels, palette);
}

void WritePictures(const std::filesystem::path& dir) {
  sav::writers::WriteBytes(dir / "PLASMA.PCX", Picture(
                                                   [](int x, int y) {
                                                     return 128 + 42 * std::sin(x / 17.0) +
                                                            42 * std::sin(y / 13.0) +
                                                            42 * std::sin((x + y) / 23.0);
                                                   },
                                                   Gradient(0, 2, 4)));
  sav::writers::WriteBytes(dir / "RINGS.PCX", Picture(
                                                  [](int x, int y) {
                                                    const double d =
                                                        std::hypot(x - 160.0, (y - 100.0) * 1.2);
                                                    return 1 + static_cast<int>(d * 2.5) % 255;
                                                  },
                                                  Gradient(1, 3, 5)));
  sav::writers::WriteBytes(
      dir / "CHECKER.PCX",
      Picture([](int x, int y) { return ((x / 20 + y / 20) % 2 != 0 ? 200 : 40) + (x + y) % 32; },
              Gradient(4, 0, 2)));
  sav::writers::WriteBytes(dir / "SUNSET.PCX",
                           Picture(
                               [](int x, int y) {
                                 // Sky above row 120, the sun on the horizon, and
                                 // its light in bands on the water below.
                                 const double d = std::hypot(x - 160.0, y - 112.0);
                                 if (y < 120) return d < 34 ? 250 : 10 + y;
                                 const bool glint =
                                     std::abs(x - 160) < 40 - (y - 120) / 4 && (y / 3) % 2 == 0;
                                 return glint ? 240 : 130 + (y - 120) * 3 / 4;
                               },
                               Sunset()));
  sav::writers::WriteBytes(
      dir / "STRIPES.PCX",
      Picture([](int x, int y) { return (x * 255 / 319 + y / 4) % 256; }, Gradient(2, 4, 0)));
}

// A noise burst for the hi-hat, from a fixed linear congruential sequence.
sav::writers::S3mSample NoiseSample(int length) {
  sav::writers::S3mSample s;
  s.name = "hat";
  uint32_t state = 12345;
  for (int i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    const int decay = 48 * (length - i) / length;
    const int noise = static_cast<int>((state >> 16) % 65) - 32;
    s.data.push_back(static_cast<int8_t>(noise * decay / 32));
  }
  return s;
}

sav::writers::S3mSong Tune() {
  // Speed 6 at tempo 125: a row every 120 ms, a pattern every 7.68 s, and one scene per order,
  // so the nine scenes take 69 s. The orders run on past the last scene so that its number
  // is reached.
  sav::writers::S3mSong song;
  song.title = "saviloma example";
  song.initial_speed = 6;
  song.initial_tempo = 125;
  song.channels = 4;
  song.samples.push_back(sav::writers::SquareSample(32, 4096, 48));
  song.samples.push_back(sav::writers::SquareSample(128, 8192, 64));
  song.samples.push_back(NoiseSample(1500));
  const uint8_t melody[] = {0x40, 0x44, 0x47, 0x4B, 0x47, 0x44, 0x42, 0x45};
  const uint8_t bass[] = {0x20, 0x20, 0x25, 0x27};
  for (int p = 0; p < 4; ++p) {
    sav::writers::S3mPattern pattern;
    for (int row = 0; row < sav::kS3mPatternRows; row += 2) {
      if (row % 4 == 0)
        pattern.cells.push_back(sav::writers::NoteCell(row, 0, melody[(row / 4 + p * 2) % 8], 1));
      if (row % 16 == 0)
        pattern.cells.push_back(sav::writers::NoteCell(row, 1, bass[(row / 16 + p) % 4], 2));
      if (p > 0) pattern.cells.push_back(sav::writers::NoteCell(row, 2, 0x60, 3));
    }
    song.patterns.push_back(pattern);
  }
  song.orders = {0, 1, 2, 3, 1, 2, 3, 0, 1, 2, 3, 0};
  return song;
}

std::vector<uint8_t> SceneFile() {
  // Each picture where its effect shows best: the wave bends the checker's straight edges,
  // the rotozoom turns the sunset's tiles.
  using sav::writers::Picture;
  return sav::writers::SceneFileBytes(
      "MUSIC.S3M",
      {Picture("PLASMA.PCX", sav::kEffectFade), Picture("RINGS.PCX", sav::kEffectStill),
       Picture("SUNSET.PCX", sav::kEffectStrobe), Picture("STRIPES.PCX", sav::kEffectCycle),
       Picture("CHECKER.PCX", sav::kEffectWave),
       // the wave again on the same picture, flowing on from where it was
       sav::writers::Empty(), Picture("SUNSET.PCX", sav::kEffectRotozoom),
       Picture("RINGS.PCX", sav::kEffectSmear), Picture("PLASMA.PCX", sav::kEffectFade),
       sav::writers::End()});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-example-demo DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  WritePictures(dir);
  sav::writers::WriteS3mFile(dir / "MUSIC.S3M", Tune());
  sav::writers::WriteBytes(dir / "SL.SEG", SceneFile());
  return 0;
}
