#include "host/text_mode.h"

#include <cstring>

// Generated at build time from the console font by cmake/ConsoleFont.cmake.
#include "console_font.h"

namespace sav {

namespace {

constexpr int FontGlyphOf(char32_t code_point) {
  for (const console_font::Mapping& m : console_font::kMappings) {
    if (m.code_point == code_point && m.glyph < console_font::kGlyphCount) return m.glyph;
  }
  return -1;
}

constexpr bool FontShowsCodePage437() {
  for (int b = 0; b < 256; ++b) {
    if (FontGlyphOf(Cp437CodePoint(static_cast<uint8_t>(b))) < 0) return false;
  }
  return true;
}
static_assert(FontShowsCodePage437(),
              "the console font's Unicode table lacks a character of code page 437");

// The font's glyphs in code page 437's order: each byte's glyph is the one the font's table
// gives for the character that byte stands for.
constexpr std::array<uint8_t, 256 * kTextCellHeight> PlaceCodePage437() {
  std::array<uint8_t, 256 * kTextCellHeight> font{};
  for (int b = 0; b < 256; ++b) {
    const int glyph = FontGlyphOf(Cp437CodePoint(static_cast<uint8_t>(b)));
    for (int y = 0; y < kTextCellHeight; ++y) {
      font[static_cast<std::size_t>(b * kTextCellHeight + y)] =
          console_font::kGlyphs[glyph * kTextCellHeight + y];
    }
  }
  return font;
}
constexpr std::array<uint8_t, 256 * kTextCellHeight> kFont = PlaceCodePage437();

// A glyph row's 8 bits as 8 bytes in picture order, 0xFF where the bit is set: the leftmost
// pixel (bit 7) first in memory whatever the machine's byte order.
std::array<uint64_t, 256> ExpandRows() {
  std::array<uint64_t, 256> masks{};
  for (int bits = 0; bits < 256; ++bits) {
    std::array<uint8_t, 8> bytes{};
    for (int x = 0; x < 8; ++x) bytes[x] = (bits & (0x80 >> x)) != 0 ? 0xFF : 0x00;
    std::memcpy(&masks[bits], bytes.data(), bytes.size());
  }
  return masks;
}
const std::array<uint64_t, 256> kRowMasks = ExpandRows();

constexpr uint64_t kEveryByte = 0x0101010101010101u;
// The scan lines of mode 3's cursor in a 16-line cell.
constexpr int kCursorFirstLine = 13;
constexpr int kCursorLastLine = 14;

}  // namespace

std::span<const uint8_t, kTextCellHeight> TextGlyphRows(uint8_t glyph) {
  return std::span<const uint8_t, kTextCellHeight>(kFont.data() + glyph * kTextCellHeight,
                                                   kTextCellHeight);
}

void DrawTextScreen(const TextScreen& screen, TextCursor cursor,
                    std::span<uint8_t, kTextPictureBytes> picture) {
  const bool show_cursor = cursor == TextCursor::kUnderline && screen.cursor_row >= 0 &&
                           screen.cursor_row < kTextRows && screen.cursor_column >= 0 &&
                           screen.cursor_column < kTextColumns;
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const TextCell& cell = screen.cells[static_cast<std::size_t>(row * kTextColumns + column)];
      const auto fg = static_cast<uint8_t>(TextForeground(cell.attribute));
      const auto bg = static_cast<uint8_t>(TextBackground(cell.attribute));
      const uint64_t background = bg * kEveryByte;
      const uint64_t difference = static_cast<uint64_t>(fg ^ bg) * kEveryByte;
      const bool line_drawing = cell.glyph >= 0xC0 && cell.glyph <= 0xDF;
      const bool cursor_here =
          show_cursor && row == screen.cursor_row && column == screen.cursor_column;
      const uint8_t* rows = kFont.data() + cell.glyph * kTextCellHeight;
      uint8_t* out =
          picture.data() + static_cast<std::size_t>(row * kTextCellHeight * kTextPictureWidth +
                                                    column * kTextCellWidth);
      for (int y = 0; y < kTextCellHeight; ++y, out += kTextPictureWidth) {
        unsigned bits = rows[y];
        if (cursor_here && y >= kCursorFirstLine && y <= kCursorLastLine) bits = 0xFF;
        const uint64_t pixels = background ^ (difference & kRowMasks[bits]);
        std::memcpy(out, &pixels, 8);
        out[8] = line_drawing && (bits & 1) != 0 ? fg : bg;
      }
    }
  }
}

}  // namespace sav
