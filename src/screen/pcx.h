// The PCX picture loader.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "screen/vga.h"

namespace sav {

// Decodes `height` lines of `width` pixels into `destination` from offset 0 (the offset wraps
// at 65,536) and the 256-colour palette after them into Palette(). Throws DosError.
void LoadPcx(std::string_view name, Buffer& destination, uint16_t width, uint16_t height);

// The same decoding from a file already in memory: bytes past its end read as 26, as they do
// from a file.
void DecodePcx(std::span<const uint8_t> file, Buffer& destination, uint16_t width, uint16_t height);

// What the loader makes of a picture, for the checker: how many bytes it reads (header, image
// data, marker, palette; past the end of a short file too) and how many pixels it writes
// (width x height, or more when runs cross line ends). Palette() is overwritten.
struct PcxExtent {
  std::size_t bytes_read = 0;
  uint32_t pixels_written = 0;
};
PcxExtent MeasurePcx(std::span<const uint8_t> file, uint16_t width, uint16_t height);

}  // namespace sav
