// A small S3M writer for tests and generated demos: enough of the format to give a module a
// chosen speed and tempo, an order list with markers (254) and ends (255), position jumps and
// pattern breaks, and short synthesised samples so that it is audible.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/s3m_file.h"

namespace sav::writers {

// The values of the format the songs are written with (formats/s3m_file.h).
using sav::kS3mNoNote;
using sav::kS3mNoVolume;
using sav::kS3mOrderEnd;
using sav::kS3mOrderMarker;
using sav::kS3mPatternBreak;
using sav::kS3mPatternRows;
using sav::kS3mPositionJump;
using sav::kS3mSetSpeed;
using sav::kS3mSetTempo;
using sav::kS3mSpecial;

// One event of a pattern. Fields left at their defaults are not written.
struct S3mCell {
  int row = 0;
  int channel = 0;
  uint8_t note = kS3mNoNote;  // octave in the high nibble, semitone (0..11) in the low one
  uint8_t instrument = 0;     // 1-based; 0 = none
  uint8_t volume = kS3mNoVolume;
  uint8_t command = 0;
  uint8_t info = 0;
};

struct S3mPattern {
  std::vector<S3mCell> cells;
};

// An 8-bit mono sample; data is signed and converted to the file's unsigned form on writing.
struct S3mSample {
  std::string name;
  std::vector<int8_t> data;
  bool loop = false;
  uint32_t loop_begin = 0;
  uint32_t loop_end = 0;
  uint8_t volume = 64;
  uint32_t c2_speed = 8363;
};

struct S3mSong {
  std::string title = "test song";
  uint8_t initial_speed = 6;
  uint8_t initial_tempo = 125;
  uint8_t global_volume = 64;
  int channels = 4;  // 1..32, alternately left and right
  std::vector<uint8_t> orders;
  std::vector<S3mPattern> patterns;
  std::vector<S3mSample> samples;
};

// Cell helpers.
S3mCell NoteCell(int row, int channel, uint8_t note, uint8_t instrument);
S3mCell PositionJumpCell(int row, int channel, uint8_t position);
// `target_row` is written in the format's two decimal digits (row 32 becomes 0x32).
S3mCell PatternBreakCell(int row, int channel, int target_row);

// A looped square wave of `period` samples, `length` samples long.
S3mSample SquareSample(int period, int length, int8_t amplitude = 64);
// A pattern that strikes instrument 1 every `step` rows on channel 0, so each row block is heard.
S3mPattern BeatPattern(int step = 4);

// A song of `orders` over patterns 0..n-1, each a BeatPattern, with one square-wave sample.
S3mSong SimpleSong(std::vector<uint8_t> orders, uint8_t speed = 6, uint8_t tempo = 125);

// Where the parts ended up in the file written by WriteS3m (byte offsets), so tests can cut
// the file inside any of them.
struct S3mLayout {
  std::size_t order_list = 0;
  std::size_t parapointers = 0;
  std::vector<std::size_t> instruments;
  std::vector<std::size_t> patterns;
  std::vector<std::size_t> sample_data;
  std::size_t size = 0;
};

// The whole file: header, orders, parapointers, instruments, patterns, then the sample data
// last, so the file's final bytes are sample bytes.
std::vector<uint8_t> WriteS3m(const S3mSong& song, S3mLayout* layout = nullptr);
void WriteS3mFile(const std::filesystem::path& path, const S3mSong& song);

}  // namespace sav::writers
