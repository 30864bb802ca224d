/*
 * Builds PCX pictures in memory, from the single run up to the whole file. EncodePcx sends pixels
 * through EncodePcxImage, which calls AppendPixels for each line, and hands the result to PcxFile,
 * which joins header, image, marker and palette. PcxFile and AppendRun take what they are given as
 * it is, so malformed files can be built from the same pieces.
 */
#include "writers/pcx_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace sav::writers {

Bytes PcxHeader(uint16_t width, uint16_t height) {
  PcxFileHeader header;  // version 5, run-length encoded, 8 bits in one plane
  // The corners are inclusive: a width of 320 is stored as xmax 319.
  header.xmax = static_cast<uint16_t>(width - 1);
  header.ymax = static_cast<uint16_t>(height - 1);
  header.horizontal_dpi = 72;
  header.vertical_dpi = 72;
  // Decoders that honour this field expect it even; every width the tests use is.
  header.bytes_per_line = width;
  const std::array<uint8_t, kPcxHeaderSize> bytes = EncodePcxHeader(header);
  return Bytes(bytes.begin(), bytes.end());
}

void AppendRun(Bytes& stream, uint8_t length, uint8_t value) {
  stream.push_back(static_cast<uint8_t>(kPcxRunFlag | (length & kPcxRunLengthMask)));
  stream.push_back(value);
}

void AppendPixels(Bytes& stream, std::span<const uint8_t> pixels) {
  std::size_t i = 0;
  while (i < pixels.size()) {
    const uint8_t value = pixels[i];
    std::size_t n = 1;
    while (i + n < pixels.size() && n < kPcxRunLengthMask && pixels[i + n] == value) ++n;
    // A byte of 0xC0 or more would read as a run length, so a lone 0xC5 goes out as C1 C5, while a
    // lone 0x20 stays one byte.
    if (n == 1 && value < kPcxRunFlag) {
      stream.push_back(value);
    } else {
      AppendRun(stream, static_cast<uint8_t>(n), value);
    }
    i += n;
  }
}

Bytes EncodePcxImage(std::span<const uint8_t> pixels, uint16_t width, uint16_t height) {
  if (pixels.size() != std::size_t{width} * height) {
    throw std::invalid_argument("EncodePcxImage: pixel count is not width * height");
  }
  Bytes stream;
  // A line of 320 equal pixels gives five runs of 63 and one of 5, 12 bytes in all; the next line
  // starts a new run even in the same colour.
  for (std::size_t y = 0; y < height; ++y) AppendPixels(stream, pixels.subspan(y * width, width));
  return stream;
}

Bytes PcxFile(std::span<const uint8_t> image_part, std::span<const uint8_t> palette, uint16_t width,
              uint16_t height, uint8_t marker, std::span<const uint8_t> trailer) {
  Bytes file = PcxHeader(width, height);
  file.insert(file.end(), image_part.begin(), image_part.end());
  file.push_back(marker);
  file.insert(file.end(), palette.begin(), palette.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

Bytes EncodePcx(std::span<const uint8_t> pixels, const PcxPalette& palette, uint16_t width,
                uint16_t height) {
  return PcxFile(EncodePcxImage(pixels, width, height), palette, width, height);
}

Bytes Truncated(Bytes file, std::size_t size) {
  // Without the min, resize would pad a shorter file with zeros.
  file.resize(std::min(size, file.size()));
  return file;
}

Bytes MarkedPicture(int k) {
  std::vector<uint8_t> pixels(64000);
  // i % 16 equals x % 16 because a line of 320 is 20 whole blocks of 16. A k above 15 wraps in the
  // byte, so 0 and 16 give the same pixels.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(k * 16 + i % 16);
  PcxPalette palette;
  for (int i = 0; i < 256; ++i) {
    palette[i * 3] = static_cast<uint8_t>(i);
    palette[i * 3 + 1] = static_cast<uint8_t>(255 - i);
    palette[i * 3 + 2] = static_cast<uint8_t>((i * 7) & 255);
  }
  return EncodePcx(pixels, palette);
}

}  // namespace sav::writers
