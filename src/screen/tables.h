// The trigonometric tables the moving effects index instead of evaluating sines per pixel.
// They are filled once at start-up by BuildTables and only read afterwards.
#pragma once

#include <array>
#include <cstdint>

namespace sav {

constexpr int kAngleSteps = 256;      // angles are 8-bit, in 256ths of a turn
constexpr int kWaveTabLength = 3500;  // entries in WaveTabX and in WaveTabY
constexpr int kWaveArrayLength = 2 * kWaveTabLength;

struct TableState {
  std::array<int16_t, kAngleSteps> sin_tab{};
  std::array<int16_t, kAngleSteps> cos_tab{};
  std::array<int16_t, kAngleSteps> row_sin_tab{};  // quarter turn ahead, scaled by 1.2
  std::array<int16_t, kAngleSteps> row_cos_tab{};
  // WaveTabX in elements 0..3499 and WaveTabY right behind it: the wave effect reads WaveTabY
  // with negative indices and expects the end of WaveTabX there.
  std::array<int16_t, kWaveArrayLength> wave{};
};
extern TableState Tables;

// Fills every table. Idempotent: calling it again recomputes the same values.
void BuildTables();

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
int16_t RoundToInt16(double value);

inline int16_t SinTab(uint8_t angle) {
  return Tables.sin_tab[angle];
}
inline int16_t CosTab(uint8_t angle) {
  return Tables.cos_tab[angle];
}
inline int16_t RowSinTab(uint8_t angle) {
  return Tables.row_sin_tab[angle];
}
inline int16_t RowCosTab(uint8_t angle) {
  return Tables.row_cos_tab[angle];
}

// The 7,000-element wave array; i must be 0..6999.
inline int16_t WaveArray(int i) {
  return Tables.wave[static_cast<std::size_t>(i)];
}
// i must be 0..6999 (values from 3,500 on read WaveTabY).
inline int16_t WaveTabX(int i) {
  return WaveArray(i);
}
// i must be -3500..3499 (negative values read the end of WaveTabX).
inline int16_t WaveTabY(int i) {
  return WaveArray(kWaveTabLength + i);
}

}  // namespace sav
