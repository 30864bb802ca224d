// Writes the fuzz targets' seed corpora with the tests' own writers, one directory per target
// under the given one: make-fuzz-corpus fuzz/corpus. The seeds are small, well-formed inputs
// (and a few near misses) that reach every path the targets care for, so that the fuzzer
// starts from the inside of each format rather than from noise.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/scene_file.h"
#include "effects/effects.h"
#include "fixtures/demo.h"
#include "writers/files.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using sav::writers::Bytes;

void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  sav::writers::WriteBytes(dir / name, bytes);
}

sav::writers::PcxPalette Ramp() {
  sav::writers::PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
  return palette;
}

// Rows of one colour each: runs, and small.
Bytes BandedPicture(uint16_t width, uint16_t height) {
  std::vector<uint8_t> pixels(std::size_t{width} * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>((i / width) * 7);
  }
  return sav::writers::EncodePcx(pixels, Ramp(), width, height);
}

void WritePcxSeeds(const fs::path& dir) {
  const Bytes banded = BandedPicture(320, 200);
  Put(dir, "banded", banded);
  Put(dir, "cut_in_the_image", sav::writers::Truncated(banded, 700));
  Put(dir, "small_odd_size", BandedPicture(17, 9));
  // Runs that cross line ends and an empty run, then no palette marker.
  Bytes stream;
  for (int i = 0; i < 40; ++i) sav::writers::AppendRun(stream, 63, static_cast<uint8_t>(i));
  sav::writers::AppendRun(stream, 0, 1);
  const Bytes palette(768, 0x80);
  Put(dir, "runs_across_lines", sav::writers::PcxFile(stream, palette, 320, 200, 0));
}

void WriteS3mSeeds(const fs::path& dir) {
  Put(dir, "simple", sav::writers::WriteS3m(sav::writers::SimpleSong({0, 1})));
  // Markers, an interior end, a jump back and a break to a row the pattern does not have.
  sav::writers::S3mSong flow =
      sav::writers::SimpleSong({0, sav::kS3mOrderMarker, 1, 2, sav::kS3mOrderEnd, 1});
  flow.patterns[0].cells.push_back(sav::writers::PatternBreakCell(16, 1, 70));
  flow.patterns[1].cells.push_back(sav::writers::PatternBreakCell(8, 1, 32));
  flow.patterns[2].cells.push_back(sav::writers::PositionJumpCell(40, 1, 0));
  Put(dir, "jumps_and_breaks", sav::writers::WriteS3m(flow));
  sav::writers::S3mLayout layout;
  const Bytes whole = sav::writers::WriteS3m(flow, &layout);
  Put(dir, "cut_in_a_pattern", sav::writers::Truncated(whole, layout.patterns.back() + 5));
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
    Bytes input = sav::writers::SceneFileBytes(
        "MUSA.S3M", {sav::writers::Picture("K.PCX", effect), sav::writers::Empty(),
                     sav::writers::Picture("K.PCX", static_cast<uint8_t>((effect + 1) % 7)),
                     sav::writers::End()});
    input.insert(input.end(), picture.begin(), picture.end());
    Put(dir, sav::EffectName(effect), input);
  }
}

// check's inputs are the show's, and one whose second scene waits for a position the song
// never plays.
void WriteCheckSeeds(const fs::path& dir) {
  WriteShowSeeds(dir);
  Bytes input = sav::writers::SceneFileBytes(
      "MUSA.S3M", {sav::writers::Picture("K.PCX", 0), sav::writers::Empty(), sav::writers::Empty(),
                   sav::writers::Empty(), sav::writers::Empty(), sav::writers::End()});
  const Bytes picture = BandedPicture(32, 20);
  input.insert(input.end(), picture.begin(), picture.end());
  Put(dir, "never_ends", input);
}

uint32_t Crc32(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutLe(Bytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A zip of stored entries (a name ending in '/' is a directory), written by hand so that the
// seeds need no zip library.
Bytes StoredZip(const std::vector<std::pair<std::string, Bytes>>& entries) {
  Bytes out;
  Bytes central;
  for (const auto& [name, bytes] : entries) {
    const auto offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = Crc32(bytes);
    const auto size = static_cast<uint32_t>(bytes.size());
    const auto name_size = static_cast<uint32_t>(name.size());
    PutLe(out, 0x04034b50, 4);  // local header
    PutLe(out, 20, 2);          // version needed
    PutLe(out, 0, 2);           // flags: CP437 names
    PutLe(out, 0, 2);           // stored
    PutLe(out, 0, 4);           // time and date
    PutLe(out, crc, 4);
    PutLe(out, size, 4);
    PutLe(out, size, 4);
    PutLe(out, name_size, 2);
    PutLe(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
    PutLe(central, 0x02014b50, 4);  // central directory header
    PutLe(central, 20, 2);          // made by
    PutLe(central, 20, 2);
    PutLe(central, 0, 2);
    PutLe(central, 0, 2);
    PutLe(central, 0, 4);
    PutLe(central, crc, 4);
    PutLe(central, size, 4);
    PutLe(central, size, 4);
    PutLe(central, name_size, 2);
    PutLe(central, 0, 2);  // extra
    PutLe(central, 0, 2);  // comment
    PutLe(central, 0, 2);  // disk
    PutLe(central, 0, 2);  // internal attributes
    PutLe(central, name.ends_with("/") ? 0x10 : 0, 4);
    PutLe(central, offset, 4);
    central.insert(central.end(), name.begin(), name.end());
  }
  const auto central_at = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  PutLe(out, 0x06054b50, 4);  // end of central directory
  PutLe(out, 0, 4);
  PutLe(out, static_cast<uint32_t>(entries.size()), 2);
  PutLe(out, static_cast<uint32_t>(entries.size()), 2);
  PutLe(out, static_cast<uint32_t>(central.size()), 4);
  PutLe(out, central_at, 4);
  PutLe(out, 0, 2);
  return out;
}

void WriteZipSeeds(const fs::path& dir) {
  const Bytes scene = sav::writers::SceneFileBytes(
      "MUSA.S3M", {sav::writers::Picture("KUVAT\\K.PCX", 0), sav::writers::End()});
  const Bytes module = sav::writers::WriteS3m(sav::writers::SimpleSong({0, 1}));
  const Bytes picture = BandedPicture(32, 20);
  Put(dir, "demo",
      StoredZip(
          {{"SL.SEG", scene}, {"MUSA.S3M", module}, {"KUVAT/", {}}, {"KUVAT/K.PCX", picture}}));
  Put(dir, "one_folder",
      StoredZip({{"DEMO/", {}}, {"DEMO/SL.SEG", scene}, {"DEMO/MUSA.S3M", module}}));
  Put(dir, "names_that_name_nothing",
      StoredZip({{"../ULKO.PCX", picture},
                 {"/JUURI.PCX", picture},
                 {"C:ASEMA.PCX", picture},
                 {"sl.seg", scene},
                 {"SL.SEG/", {}}}));
  Put(dir, "cut", sav::writers::Truncated(StoredZip({{"SL.SEG", scene}}), 200));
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
  WriteCheckSeeds(out / "check");
  WriteZipSeeds(out / "zip_demo");
  return 0;
}
