// A scan-out and what every host that shows one needs of it, with no window system in sight:
// the visible VGA state at one retrace, its conversion to 32-bit pixels, and where a 4:3
// picture goes in an output of any size. The desktop, the web page and the captures share it.
#pragma once

#include <array>
#include <cstdint>

#include "host/host.h"

namespace sav {

// The visible part of the VGA state as it was at one retrace.
struct Scanout {
  std::array<uint8_t, kScreenBytes> video{};
  std::array<uint8_t, 768> dac{};
};

// A DAC entry's 6 bits to 8, by repeating the top bits below: 63 becomes 255 and 0 stays 0.
// The DAC uses only the low 6 bits of what was written, as the hardware did.
constexpr uint8_t ExpandDac(uint8_t v) {
  const unsigned six = v & 0x3Fu;
  return static_cast<uint8_t>((six << 2) | (six >> 4));
}

// Where each 8-bit colour component goes in a 32-bit pixel.
struct PixelLayout {
  int red_shift = 16;
  int green_shift = 8;
  int blue_shift = 0;
  uint32_t alpha = 0;  // the bits that are always set (an opaque alpha)
  bool operator==(const PixelLayout&) const = default;
};
// 0xAARRGGBB, opaque: SDL's ARGB8888, FFmpeg's 0RGB32 (blue first in memory).
constexpr PixelLayout kArgbPixels{16, 8, 0, 0xFF000000u};
// Red, green, blue, alpha in memory, opaque: a canvas's ImageData.
constexpr PixelLayout kRgbaBytes{0, 8, 16, 0xFF000000u};

// The palette table: the 32-bit pixel of each of the 256 DAC entries (6 bits per component)
// in `layout`. Every host and sink turns palette indices into pixels through it.
using PaletteTable = std::array<uint32_t, 256>;
void BuildPaletteTable(const uint8_t* dac, const PixelLayout& layout, PaletteTable& table);

// Turns 320x200 palette indices and 6-bit DAC entries into pixels of `layout`.
void ConvertScanout(const uint8_t* video, const uint8_t* dac, uint32_t* pixels,
                    const PixelLayout& layout = kArgbPixels);

struct ScreenRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};
// Where the picture goes in an output of `width` x `height` pixels: the largest 4:3 rectangle
// that fits, centred, so that the picture's pixels are 1.2 times as tall as wide, as on a CRT.
ScreenRect LetterboxRect(int width, int height);

}  // namespace sav
