// Writes the fuzz targets' seed corpora with the tests' own writers, one directory per target
// under the given one: make-fuzz-corpus fuzz/corpus. The seeds are small, well-formed inputs
// (and a few near misses) that reach every path the targets care for, so that the fuzzer
// starts from the inside of each format rather than from noise.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/scene_file.h"
#include "effects/effects.h"
#include "fixtures/demo.h"
#include "fixtures/files.h"
#include "fixtures/pcx_writer.h"
#include "fixtures/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using sav::Bytes;

void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  sav::WriteBytes(dir / name, bytes);
}

sav::PcxPalette Ramp() {
  sav::PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
  return palette;
}

// Rows of one colour each: runs, and small.
Bytes BandedPicture(uint16_t width, uint16_t height) {
  std::vector<uint8_t> pixels(std::size_t{width} * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>((i / width) * 7);
  }
  return sav::EncodePcx(pixels, Ramp(), width, height);
}

void WritePcxSeeds(const fs::path& dir) {
  const Bytes banded = BandedPicture(320, 200);
  Put(dir, "banded", banded);
  Put(dir, "cut_in_the_image", sav::Truncated(banded, 700));
  Put(dir, "small_odd_size", BandedPicture(17, 9));
  // Runs that cross line ends and an empty run, then no palette marker.
  Bytes stream;
  for (int i = 0; i < 40; ++i) sav::AppendRun(stream, 63, static_cast<uint8_t>(i));
  sav::AppendRun(stream, 0, 1);
  const Bytes palette(768, 0x80);
  Put(dir, "runs_across_lines", sav::PcxFile(stream, palette, 320, 200, 0));
}

void WriteS3mSeeds(const fs::path& dir) {
  Put(dir, "simple", sav::WriteS3m(sav::SimpleSong({0, 1})));
  // Markers, an interior end, a jump back and a break to a row the pattern does not have.
  sav::S3mSong flow = sav::SimpleSong({0, sav::kS3mOrderMarker, 1, 2, sav::kS3mOrderEnd, 1});
  flow.patterns[0].cells.push_back(sav::PatternBreakCell(16, 1, 70));
  flow.patterns[1].cells.push_back(sav::PatternBreakCell(8, 1, 32));
  flow.patterns[2].cells.push_back(sav::PositionJumpCell(40, 1, 0));
  Put(dir, "jumps_and_breaks", sav::WriteS3m(flow));
  sav::S3mLayout layout;
  const Bytes whole = sav::WriteS3m(flow, &layout);
  Put(dir, "cut_in_a_pattern", sav::Truncated(whole, layout.patterns.back() + 5));
}

void WriteNameSeeds(const fs::path& dir) {
  const char* names[] = {
      "KUVA.PCX",      "kuva.pcx",     "Kansio\\K.PCX", "KANSIO\\ALI\\SYVA", "LINKKI",
      "OIKOTIE\\SYVA", "..\\ULKO.PCX", "\\ULKO.PCX",    "C:KUVA.PCX",        "Kansio\\..\\KUVA.PCX",
      "\x8e\x84NET",   ".\\KUVA.PCX"};
  int i = 0;
  for (const std::string name : names) {
    Put(dir, "name" + std::to_string(i++), Bytes(name.begin(), name.end()));
  }
}

void WriteShowSeeds(const fs::path& dir) {
  const Bytes picture = BandedPicture(320, 200);
  for (uint8_t effect = 0; effect < sav::kEffectCount; ++effect) {
    Bytes input = sav::testing::SceneFileBytes(
        "MUSA.S3M", {sav::testing::Picture("K.PCX", effect), sav::testing::Empty(),
                     sav::testing::Picture("K.PCX", static_cast<uint8_t>((effect + 1) % 7)),
                     sav::testing::End()});
    input.insert(input.end(), picture.begin(), picture.end());
    Put(dir, sav::EffectName(effect), input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fuzz-corpus DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  WritePcxSeeds(out / "pcx");
  WriteS3mSeeds(out / "s3m");
  WriteNameSeeds(out / "dos_files");
  WriteShowSeeds(out / "show");
  return 0;
}
