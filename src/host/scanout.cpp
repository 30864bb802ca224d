/*
 * Turns palette indices into 32-bit pixels through a table built once per picture, and fits a 4:3
 * rectangle into an output.
 */
#include "host/scanout.h"

#include <algorithm>

namespace sav {

void BuildPaletteTable(const uint8_t* dac, const PixelLayout& layout, PaletteTable& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const uint8_t* entry = dac + i * 3;
    table[i] = layout.alpha | uint32_t{ExpandDac(entry[0])} << layout.red_shift |
               uint32_t{ExpandDac(entry[1])} << layout.green_shift |
               uint32_t{ExpandDac(entry[2])} << layout.blue_shift;
  }
}

void ConvertScanout(const uint8_t* video, const uint8_t* dac, uint32_t* pixels,
                    const PixelLayout& layout) {
  PaletteTable table;
  BuildPaletteTable(dac, layout, table);
  for (std::size_t i = 0; i < kScreenBytes; ++i) pixels[i] = table[video[i]];
}

ScreenRect LetterboxRect(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const int64_t w = width;
  const int64_t h = height;
  int64_t rw = w;
  int64_t rh = h;
  // Wider than 4:3, so the height limits: 1920x1080 gives 5760 > 4320, rw = 8643 / 6 = 1440 and x
  // = 240.
  if (w * 3 > h * 4) {
    rw = std::min(w, (h * 8 + 3) / 6);  // h * 4 / 3, rounded
  } else {
    rh = std::min(h, (w * 6 + 4) / 8);  // w * 3 / 4, rounded
  }
  // An odd leftover pixel goes to the right or bottom edge.
  return {static_cast<int>((w - rw) / 2), static_cast<int>((h - rh) / 2), static_cast<int>(rw),
          static_cast<int>(rh)};
}

}  // namespace sav
