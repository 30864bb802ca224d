// PCX on disk: a 128-byte header, the run-length encoded image, then (version 5, 256
// colours) the palette marker and 256 entries of red, green, blue at 8 bits each. Every 16-bit
// field is little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sav {

constexpr std::size_t kPcxHeaderSize = 128;

// The header's fields.
constexpr std::size_t kPcxManufacturerAt = 0;    // kPcxZSoft in every PCX file
constexpr std::size_t kPcxVersionAt = 1;         // kPcxVersion30: the one with a 256-colour palette
constexpr std::size_t kPcxEncodingAt = 2;        // kPcxRunLengthEncoded
constexpr std::size_t kPcxBitsPerPixelAt = 3;    // bits per pixel in each plane
constexpr std::size_t kPcxXMinAt = 4;            // 16 bits: the window's left column
constexpr std::size_t kPcxYMinAt = 6;            // 16 bits: its top line
constexpr std::size_t kPcxXMaxAt = 8;            // 16 bits: its right column, inclusive
constexpr std::size_t kPcxYMaxAt = 10;           // 16 bits: its bottom line, inclusive
constexpr std::size_t kPcxHorizontalDpiAt = 12;  // 16 bits
constexpr std::size_t kPcxVerticalDpiAt = 14;    // 16 bits
constexpr std::size_t kPcxPlanesAt = 65;         // colour planes
constexpr std::size_t kPcxBytesPerLineAt = 66;   // 16 bits: of one plane's line, an even number
constexpr std::size_t kPcxPaletteInfoAt = 68;    // 16 bits: kPcxColourPalette or greys

constexpr uint8_t kPcxZSoft = 0x0A;
constexpr uint8_t kPcxVersion30 = 5;
constexpr uint8_t kPcxRunLengthEncoded = 1;
constexpr uint16_t kPcxColourPalette = 1;
// A 256-colour picture: one plane of 8 bits a pixel.
constexpr uint8_t kPcx256Bits = 8;
constexpr uint8_t kPcx256Planes = 1;

// The image: a byte of kPcxRunFlag and a length (0..63) in its low bits repeats the next byte
// that often; any other byte is one pixel.
constexpr uint8_t kPcxRunFlag = 0xC0;
constexpr uint8_t kPcxRunLengthMask = 0x3F;

// After the image: the marker, then the palette.
constexpr uint8_t kPcxPaletteMarker = 0x0C;
constexpr std::size_t kPcxPaletteSize = 768;

// The header's fields as numbers.
struct PcxFileHeader {
  uint8_t manufacturer = kPcxZSoft;
  uint8_t version = kPcxVersion30;
  uint8_t encoding = kPcxRunLengthEncoded;
  uint8_t bits_per_pixel = kPcx256Bits;
  uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  uint16_t horizontal_dpi = 0, vertical_dpi = 0;
  uint8_t planes = kPcx256Planes;
  uint16_t bytes_per_line = 0;
  uint16_t palette_info = kPcxColourPalette;
};

// The header of a file; nothing when the file is shorter than one.
std::optional<PcxFileHeader> ReadPcxHeader(std::span<const uint8_t> file);
// The 128 bytes of a header; the fields PcxFileHeader does not hold are zero.
std::array<uint8_t, kPcxHeaderSize> EncodePcxHeader(const PcxFileHeader& header);

// The picture's size as the header's window gives it, without wrapping: 65,536 for a window
// from 0 to 65,535, zero or less for one whose end lies before its start.
constexpr int32_t PcxWidth(const PcxFileHeader& h) {
  return int32_t{h.xmax} - int32_t{h.xmin} + 1;
}
constexpr int32_t PcxHeight(const PcxFileHeader& h) {
  return int32_t{h.ymax} - int32_t{h.ymin} + 1;
}

}  // namespace sav
