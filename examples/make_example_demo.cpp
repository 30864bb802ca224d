// Writes a small demo of our own into a directory: a scene file that runs all seven effects, a
// short S3M tune and generated pictures.
//
//   make-example-demo DIR
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/demo.h"
#include "fixtures/pcx_writer.h"
#include "fixtures/s3m_writer.h"

namespace {

using sav::Bytes;
using sav::PcxPalette;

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

template <typename F>
Bytes Picture(F pixel, const PcxPalette& palette) {
  std::vector<uint8_t> pixels(64000);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) pixels[y * 320 + x] = static_cast<uint8_t>(pixel(x, y));
  }
  return sav::EncodePcx(pixels, palette);
}

void WritePictures(const std::filesystem::path& dir) {
  sav::WriteBytes(dir / "PLASMA.PCX", Picture(
                                          [](int x, int y) {
                                            return 128 + 42 * std::sin(x / 17.0) +
                                                   42 * std::sin(y / 13.0) +
                                                   42 * std::sin((x + y) / 23.0);
                                          },
                                          Gradient(0, 2, 4)));
  sav::WriteBytes(dir / "RINGS.PCX", Picture(
                                         [](int x, int y) {
                                           const double d =
                                               std::hypot(x - 160.0, (y - 100.0) * 1.2);
                                           return 1 + static_cast<int>(d * 2.5) % 255;
                                         },
                                         Gradient(1, 3, 5)));
  sav::WriteBytes(
      dir / "CHECKER.PCX",
      Picture([](int x, int y) { return ((x / 20 + y / 20) % 2 != 0 ? 200 : 40) + (x + y) % 32; },
              Gradient(4, 0, 2)));
  sav::WriteBytes(
      dir / "STRIPES.PCX",
      Picture([](int x, int y) { return (x * 255 / 319 + y / 4) % 256; }, Gradient(2, 4, 0)));
}

sav::S3mSong Tune() {
  // Speed 3 at tempo 125: a row every 60 ms, a pattern every 3.84 s.
  sav::S3mSong song;
  song.title = "saviloma example";
  song.initial_speed = 3;
  song.initial_tempo = 125;
  song.channels = 4;
  song.samples.push_back(sav::SquareSample(32, 4096, 48));
  song.samples.push_back(sav::SquareSample(128, 8192, 64));
  const uint8_t melody[] = {0x40, 0x44, 0x47, 0x4B, 0x47, 0x44, 0x42, 0x45};
  const uint8_t bass[] = {0x20, 0x20, 0x25, 0x27};
  for (int p = 0; p < 4; ++p) {
    sav::S3mPattern pattern;
    for (int row = 0; row < sav::kS3mRows; row += 4) {
      pattern.cells.push_back(sav::NoteCell(row, 0, melody[(row / 4 + p * 2) % 8], 1));
      if (row % 16 == 0)
        pattern.cells.push_back(sav::NoteCell(row, 1, bass[(row / 16 + p) % 4], 2));
    }
    song.patterns.push_back(pattern);
  }
  song.orders = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
  return song;
}

// One scene per pattern of the tune, every effect once and the fade twice.
std::vector<uint8_t> SceneFile() {
  return sav::testing::SceneFileFromScript(
      "music MUSIC.S3M\n"
      "picture PLASMA.PCX fade\n"
      "picture RINGS.PCX cycle\n"
      "picture STRIPES.PCX wave\n"
      "picture CHECKER.PCX rotozoom\n"
      "picture PLASMA.PCX smear\n"
      "picture RINGS.PCX strobe\n"
      "picture CHECKER.PCX still\n"
      "picture STRIPES.PCX fade\n"
      "end\n");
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
  sav::WriteS3mFile(dir / "MUSIC.S3M", Tune());
  sav::WriteBytes(dir / "SL.SEG", SceneFile());
  return 0;
}
