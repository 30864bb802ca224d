// A small PCX writer of our own, for tests, benchmarks and generated demos: well-formed
// 320x200 256-colour pictures, and the pieces to put together files that no image tool would
// write (runs across line ends, empty runs, raw image streams, files cut short).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "formats/pcx_file.h"
#include "writers/files.h"

namespace sav::writers {

using Bytes = std::vector<uint8_t>;
// 256 colours of red, green, blue at the file's 8 bits per component.
using PcxPalette = std::array<uint8_t, kPcxPaletteSize>;

using sav::kPcxPaletteMarker;

// The 128-byte header of a version 5, run-length encoded, 8-bit, one-plane picture.
Bytes PcxHeader(uint16_t width, uint16_t height);

// Appends one run: the byte 0xC0 | length, then value. Length 0 gives the empty run 0xC0;
// nothing stops a run from reaching past the end of a line, which is the point.
void AppendRun(Bytes& stream, uint8_t length, uint8_t value);
// Appends pixels the way an encoder does, without regard to line ends: repeats become runs of
// at most 63, and a single pixel of 192 or above becomes a run of 1.
void AppendPixels(Bytes& stream, std::span<const uint8_t> pixels);

// The image part of a conforming picture: every line encoded on its own, so no run crosses a
// line end. `pixels` holds width * height bytes, row by row.
Bytes EncodePcxImage(std::span<const uint8_t> pixels, uint16_t width, uint16_t height);

// A whole file: header, the image part as given, the marker, the palette bytes as given (any
// number, so a palette can be cut short), then `trailer`.
Bytes PcxFile(std::span<const uint8_t> image_part, std::span<const uint8_t> palette,
              uint16_t width = 320, uint16_t height = 200, uint8_t marker = kPcxPaletteMarker,
              std::span<const uint8_t> trailer = {});

// A conforming picture of width * height pixels.
Bytes EncodePcx(std::span<const uint8_t> pixels, const PcxPalette& palette, uint16_t width = 320,
                uint16_t height = 200);

// Picture k of the whole-show tests: every pixel k * 16 + (x % 16), so a frame tells which
// picture it shows (pixel / 16, also through the effects that move or blur it); its palette
// gives every entry a colour of its own.
Bytes MarkedPicture(int k);

// The first `size` bytes of `file` (all of it when shorter).
Bytes Truncated(Bytes file, std::size_t size);

}  // namespace sav::writers
