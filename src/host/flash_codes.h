// The flash analyser's judgement of one pixel's step between two scan-outs (host/flashes.h
// has the rules): each DAC entry's sample, the transition code of a step from one sample to
// another, and the codes of a run of pixels at once from byte tables of 256 entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sav::flash {

// Luminance and redness in units of 1/65535.
constexpr int kLumStep = 6554;     // 0.1
constexpr int kDarkLimit = 52428;  // 0.8: the darker state lies below it
constexpr int kRedStep = 4096;     // (R - G - B) x 320 changing by more than 20

// The transitions of a pixel, a spot or an entry at one scan-out: two bits a channel, up then
// down.
constexpr uint8_t kUp = 1;
constexpr uint8_t kDown = 2;
constexpr uint8_t kRedUp = kUp << 2;
constexpr uint8_t kRedDown = kDown << 2;

struct Sample {
  uint16_t lum = 0;
  uint16_t red = 0;        // R - G - B, 0 when negative
  bool saturated = false;  // R / (R + G + B) >= 0.8
};

// The sample of a DAC entry's three six-bit values (the low six bits count).
Sample SampleOf(const uint8_t* rgb);

// The transitions of one step from `from` to `to`, judged on their own.
inline uint8_t StepCode(const Sample& from, const Sample& to) {
  uint8_t code = 0;
  if (to.lum >= from.lum + kLumStep && from.lum < kDarkLimit) code |= kUp;
  if (from.lum >= to.lum + kLumStep && to.lum < kDarkLimit) code |= kDown;
  if (from.saturated || to.saturated) {
    if (to.red >= from.red + kRedStep) code |= kRedUp;
    if (from.red >= to.red + kRedStep) code |= kRedDown;
  }
  return code;
}

// StepCode for every pair of a pixel's index before (`was`) and now, as byte tables of 256
// entries a vector unit looks up 64 pixels at a time. The luminances and rednesses of the
// entries now are ranked (equal values share a rank), and each entry before holds the least
// rank a step up must reach and the most a step down may, so that each comparison of two
// 16-bit values becomes one of two bytes. A pixel that keeps its index takes the entry's own
// code instead.
struct CodeTables {
  enum Table : std::size_t {
    kLumRank,      // now: the rank of its luminance
    kRedRank,      // now: the rank of its redness
    kNowFlags,     // now: its entry code (low four bits), kSaturatedFlag, kDarkFlag
    kUpFrom,       // before: the least luminance rank a step up reaches
    kDownFrom,     // before: the most luminance rank a step down reaches
    kRedUpFrom,    // before: the same of redness, up
    kRedDownFrom,  // and down
    kWasFlags,     // before: which of the four steps can be made at all, kSaturatedFlag
    kTables
  };
  static constexpr uint8_t kSaturatedFlag = 0x10;
  static constexpr uint8_t kDarkFlag = 0x20;  // below kDarkLimit
  alignas(64) std::array<std::array<uint8_t, 256>, kTables> t{};
};

// The tables for steps from the entries' samples `from` to `to`, a pixel that keeps its
// index taking `entry_codes` (all 0 when the DAC stays).
void BuildCodeTables(const std::array<Sample, 256>& from, const std::array<Sample, 256>& to,
                     const std::array<uint8_t, 256>& entry_codes, CodeTables* tables);

// Whether this machine has the vector unit the tables are for (x86-64 with AVX-512 VBMI), and
// the analyser is not told to keep to its portable scan.
bool HasFastCodes();
// Makes the analyser keep to its portable scan (`portable`) or use the fast one where there is
// one: for the tests that hold the two equal.
void UsePortableScan(bool portable);

// The codes of `count` pixels from their indices before and now: 64 at a time with the vector
// unit where the machine has it, the rest one at a time.
void PixelCodes(const CodeTables& tables, const uint8_t* was, const uint8_t* now, std::size_t count,
                uint8_t* codes);

// What the fast scan moves the spots by, a row of 160 spots at a time: each spot's field per
// channel (the scan-out of its open transition, 14 bits, above its direction, 2 bits), and what
// the scan-out being judged gathers. Transitions are made and closed as host/flashes.cpp's
// portable loop over the moving spots does.
struct SpotStep {
  static constexpr std::size_t kMaxOpenAges = 128;
  std::array<uint16_t*, 2> fields{};  // per channel, kSpots of them
  uint32_t serial = 0;                // the last scan-out taken, 14 bits
  // Openings of the last `open_ages` scan-outs (age 0 the last taken) are within the last
  // second; per channel, bit (age % 2) * 2 + direction - 1 of `general[age / 2]` is set where
  // that opening was general and has made no general flash yet.
  uint32_t open_ages = 0;
  std::array<std::array<uint16_t, kMaxOpenAges / 2>, 2> general{};
  // Per channel, the spots closing a general opening (slot << 13 | pixels << 10 | cell, as the
  // portable loop lists them), room for kSpots + 16.
  std::array<uint32_t*, 2> closing{};
  std::array<std::size_t, 2> closing_count{};
  // Per channel and direction (up, down), the pixels of spots opening, per cell.
  std::array<std::array<uint16_t*, 2>, 2> opened{};
  // When not null: for each 32 spots that move in a channel, the first one (the channel in the
  // top bit) and their 32 fields before (33 values).
  uint16_t* undo = nullptr;
  std::size_t undo_count = 0;
};

// Moves the spots of spot row `spot_row` (0 to 99) by the codes of its two pixel rows (`codes`,
// 640 of them). Only where HasFastCodes().
void MoveSpotRow(const uint8_t* codes, int spot_row, SpotStep* step);

}  // namespace sav::flash
