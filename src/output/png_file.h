// PNG pictures, encoded by FFmpeg's own PNG encoder: a scan-out at its native 320x200 with its
// palette, or any RGB picture (thumbnails, contact sheets). Files are written through a
// StagedFile (staged_file.h), so a failed write never leaves a picture that looks whole.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/scanout.h"
#include "output/staged_file.h"

namespace sav {

// 256 colours of 8-bit red, green, blue.
using RgbPalette = std::array<uint8_t, 768>;

// The DAC's 6-bit entries as the 8-bit colours a monitor showed (see ExpandDac).
RgbPalette DacToRgb(const uint8_t* dac);

// `indices` holds width x height bytes row by row. On failure: nullopt, and why in `error`.
std::optional<std::vector<uint8_t>> EncodePalettedPng(int width, int height, const uint8_t* indices,
                                                      const RgbPalette& palette,
                                                      std::string* error);
// `rgb` holds width x height pixels of three bytes, row by row.
std::optional<std::vector<uint8_t>> EncodeRgbPng(int width, int height, const uint8_t* rgb,
                                                 std::string* error);
// `rgba` holds width x height pixels of four bytes (alpha last, not premultiplied).
std::optional<std::vector<uint8_t>> EncodeRgbaPng(int width, int height, const uint8_t* rgba,
                                                  std::string* error);

// The scan-out as a 320x200 paletted PNG.
bool WriteScanoutPng(const std::filesystem::path& path, const Scanout& scanout, std::string* error);

}  // namespace sav
