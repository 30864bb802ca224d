#include "screen/pcx.h"

#include <cstring>
#include <memory>

#include "formats/pcx_file.h"
#include "host/dos_files.h"
#include "keyboard/keyboard.h"

namespace sav {

namespace {

// `read` yields the next byte of the file. The decoder is a template so that the file's reader
// stays inlined on the hot path.
// Returns how many pixels were written: width x height, or more when runs crossed line ends.
template <typename ReadByte>
uint32_t Decode(ReadByte read, Buffer& destination, uint16_t width, uint16_t height) {
  // ESC is honoured between any two reads, so a slow picture never holds up the abort. The
  // first read has nothing before it to be between.
  read();
  auto next = [&read] {
    CheckAbort();
    return read();
  };
  // The header is not trusted: the scene file promises 320x200 and the caller says so.
  for (std::size_t i = 1; i < kPcxHeaderSize; ++i) next();

  uint8_t* const out = destination.data();
  uint16_t d = 0;  // a segment offset: it wraps, so a spilling picture overwrites its own top
  uint32_t written = 0;
  for (uint16_t line = 0; line < height; ++line) {
    // A run is not cut at the line end: its excess lands in the next line's area and every
    // later pixel moves along with it.
    uint32_t count = 0;
    while (count < width) {
      const uint8_t b = next();
      if (b >= kPcxRunFlag) {
        const uint32_t n = b & kPcxRunLengthMask;
        const uint8_t value = next();
        if (d + n <= kBufferSize) {
          std::memset(out + d, value, n);
        } else {
          for (uint32_t i = 0; i < n; ++i) out[static_cast<uint16_t>(d + i)] = value;
        }
        d = static_cast<uint16_t>(d + n);
        count += n;
      } else {
        out[d++] = b;
        ++count;
      }
    }
    written += count;
  }

  next();  // the palette marker; a picture without one still gets the 768 bytes after it
  for (uint8_t& component : Palette()) component = static_cast<uint8_t>(next() >> 2);
  return written;
}

}  // namespace

void LoadPcx(std::string_view name, Buffer& destination, uint16_t width, uint16_t height) {
  DosFile file(name);
  Decode([&file] { return file.ReadByte(); }, destination, width, height);
  file.Close();
}

void DecodePcx(std::span<const uint8_t> file, Buffer& destination, uint16_t width,
               uint16_t height) {
  std::size_t at = 0;
  Decode([&] { return at < file.size() ? file[at++] : uint8_t{26}; }, destination, width, height);
}

PcxExtent MeasurePcx(std::span<const uint8_t> file, uint16_t width, uint16_t height) {
  auto scratch = std::make_unique<Buffer>();
  std::size_t reads = 0;
  PcxExtent extent;
  extent.pixels_written =
      Decode([&] { return reads < file.size() ? file[reads++] : (++reads, uint8_t{26}); }, *scratch,
             width, height);
  extent.bytes_read = reads;
  return extent;
}

}  // namespace sav
