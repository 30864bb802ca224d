/*
 * Converts between the raw header bytes and PcxFileHeader, using the same offsets in both
 * directions, so a decoded header encodes back to equal fields. Only the length is checked: the
 * manufacturer, version and window come back as found, for the caller to judge.
 */
#include "formats/pcx_file.h"

namespace sav {

namespace {

// Low byte first: 40 01 in hex gives 0x0140 = 320. The caller must ensure that at + 1 is inside
// the file.
uint16_t Read16(std::span<const uint8_t> f, std::size_t at) {
  return static_cast<uint16_t>(f[at] | f[at + 1] << 8);
}

void Put16(std::array<uint8_t, kPcxHeaderSize>& out, std::size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::optional<PcxFileHeader> ReadPcxHeader(std::span<const uint8_t> file) {
  // This one test covers every read below, the last of which takes bytes 68 and 69.
  if (file.size() < kPcxHeaderSize) return std::nullopt;
  PcxFileHeader h;
  h.manufacturer = file[kPcxManufacturerAt];
  h.version = file[kPcxVersionAt];
  h.encoding = file[kPcxEncodingAt];
  h.bits_per_pixel = file[kPcxBitsPerPixelAt];
  h.xmin = Read16(file, kPcxXMinAt);
  h.ymin = Read16(file, kPcxYMinAt);
  h.xmax = Read16(file, kPcxXMaxAt);
  h.ymax = Read16(file, kPcxYMaxAt);
  h.horizontal_dpi = Read16(file, kPcxHorizontalDpiAt);
  h.vertical_dpi = Read16(file, kPcxVerticalDpiAt);
  h.planes = file[kPcxPlanesAt];
  h.bytes_per_line = Read16(file, kPcxBytesPerLineAt);
  h.palette_info = Read16(file, kPcxPaletteInfoAt);
  return h;
}

std::array<uint8_t, kPcxHeaderSize> EncodePcxHeader(const PcxFileHeader& h) {
  // The braces zero the array; bytes no field covers, such as 16..64, would otherwise be
  // indeterminate.
  std::array<uint8_t, kPcxHeaderSize> out{};
  out[kPcxManufacturerAt] = h.manufacturer;
  out[kPcxVersionAt] = h.version;
  out[kPcxEncodingAt] = h.encoding;
  out[kPcxBitsPerPixelAt] = h.bits_per_pixel;
  Put16(out, kPcxXMinAt, h.xmin);
  Put16(out, kPcxYMinAt, h.ymin);
  Put16(out, kPcxXMaxAt, h.xmax);
  Put16(out, kPcxYMaxAt, h.ymax);
  Put16(out, kPcxHorizontalDpiAt, h.horizontal_dpi);
  Put16(out, kPcxVerticalDpiAt, h.vertical_dpi);
  out[kPcxPlanesAt] = h.planes;
  Put16(out, kPcxBytesPerLineAt, h.bytes_per_line);
  Put16(out, kPcxPaletteInfoAt, h.palette_info);
  return out;
}

}  // namespace sav
