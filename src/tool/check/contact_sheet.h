// A contact sheet: thumbnails of scan-outs in a grid, each with a line of text under it, drawn
// with a small bitmap font of our own (digits, lower-case letters and a little punctuation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sav {

constexpr int kThumbWidth = 160;  // half of 320x200, each pixel the mean of four
constexpr int kThumbHeight = 100;
constexpr int kSheetColumns = 4;
constexpr int kSheetGap = 4;      // around and between the cells
constexpr int kLabelHeight = 11;  // a line of 7-pixel text with room above and below
constexpr int kCellWidth = kThumbWidth + kSheetGap;
constexpr int kCellHeight = kThumbHeight + kLabelHeight + kSheetGap;

// 160x100 RGB pixels, three bytes each, row by row.
using Thumbnail = std::vector<uint8_t>;
// A scan-out (320x200 indices, 256 six-bit DAC entries) made small.
Thumbnail MakeThumbnail(const uint8_t* video, const uint8_t* dac);

struct SheetCell {
  Thumbnail thumbnail;
  std::string label;  // characters the font lacks are left blank
};

struct SheetImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
// Cell i sits in column i % kSheetColumns, row i / kSheetColumns; its thumbnail's top left
// corner is at (kSheetGap + column * kCellWidth, kSheetGap + row * kCellHeight).
SheetImage ComposeContactSheet(const std::vector<SheetCell>& cells);

}  // namespace sav
