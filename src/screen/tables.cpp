#include "screen/tables.h"

#include <cmath>
#include <numbers>

namespace sav {

TableState Tables;

int16_t RoundToInt16(double value) {
  // std::round already rounds halves away from zero; no value here comes near the 16-bit
  // limits, so the narrowing only drops the fraction.
  return static_cast<int16_t>(std::round(value));
}

void BuildTables() {
  constexpr double pi = std::numbers::pi;
  // Each expression keeps the operand order below: a reordered product or sum can land a
  // near-half value on the other side of the rounding point.
  for (std::size_t i = 0; i < kWaveTabLength; ++i) {
    const double di = static_cast<double>(i);
    const double c = std::cos(di / 300.0);
    const double s = std::sin((di * pi) / 320.0);
    Tables.wave[i] = RoundToInt16((s * c) * 20.0);
    const double p = std::sin(di / 430.0) * 30.0;
    const double q = std::cos((di * pi) / 250.0) * 50.0;
    Tables.wave[kWaveTabLength + i] = RoundToInt16(q + p);
  }
  for (std::size_t k = 0; k < kAngleSteps; ++k) {
    const double a = (static_cast<double>(k) * pi) / 128.0;
    Tables.sin_tab[k] = RoundToInt16(std::sin(a) * 256.0);
    Tables.cos_tab[k] = RoundToInt16(std::cos(a) * 256.0);
    Tables.row_sin_tab[k] = RoundToInt16((std::sin(a + pi / 2.0) * 256.0) * 1.2);
    Tables.row_cos_tab[k] = RoundToInt16((std::cos(a + pi / 2.0) * 256.0) * 1.2);
  }
}

}  // namespace sav
