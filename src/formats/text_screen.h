// The PC's 80x25 colour text screen (mode 3) as the VGA held it: a glyph byte and an attribute
// byte per cell, a cursor, and the attribute the next glyph is written in. Writing follows the
// BIOS's teletype: a glyph goes at the cursor, which moves on, wraps at column 80 and scrolls
// the screen up one row when it passes the bottom row.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sav {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;

// An attribute as the VGA stores it: the foreground (0..15) in the low nibble, the background
// (0..7) in bits 4..6. Bit 7 is the blink bit; the screen shows it as neither blink nor a
// bright background.
constexpr uint8_t TextAttribute(int foreground, int background) {
  return static_cast<uint8_t>(((background & 7) << 4) | (foreground & 15));
}
constexpr int TextForeground(uint8_t attribute) {
  return attribute & 15;
}
constexpr int TextBackground(uint8_t attribute) {
  return (attribute >> 4) & 7;
}

// Light grey on black, the attribute of every cell when mode 3 is set.
inline constexpr uint8_t kTextDefaultAttribute = 0x07;

struct TextCell {
  uint8_t glyph = ' ';  // a code page 437 byte: every value is a glyph
  uint8_t attribute = kTextDefaultAttribute;
  bool operator==(const TextCell&) const = default;
};

// A default-constructed screen is the one mode 3 sets: blank cells in light grey on black, the
// cursor home, generation 0.
struct TextScreen {
  std::array<TextCell, kTextColumns * kTextRows> cells{};
  int cursor_row = 0;
  int cursor_column = 0;
  uint8_t attribute = kTextDefaultAttribute;  // what the next glyph is written in
  // Goes up by one with every change (cells, cursor or attribute), so that a reader can tell
  // cheaply whether the screen changed since it last looked.
  uint64_t generation = 0;
  bool operator==(const TextScreen&) const = default;
};

// The cell at `row` (0..24), `column` (0..79); out-of-range positions are clamped.
const TextCell& TextCellAt(const TextScreen& screen, int row, int column);

// Setting mode 3: every cell blank in light grey on black, the cursor home. The attribute of
// what is written next stays the program's.
void ClearTextScreen(TextScreen& screen);
void SetTextAttribute(TextScreen& screen, uint8_t attribute);
// Writes one glyph at the cursor in the current attribute and moves the cursor on, to the next
// row after column 79 (scrolling when that row is past the bottom).
void PutTextGlyph(TextScreen& screen, uint8_t glyph);
// The cursor to column 0.
void TextCarriageReturn(TextScreen& screen);
// The cursor one row down; past the bottom row the screen scrolls up one row, and the new
// bottom row is blank in the current attribute.
void TextLineFeed(TextScreen& screen);
// Writes text at the cursor: CR and LF move the cursor as above, every other byte is a glyph.
void WriteText(TextScreen& screen, std::string_view cp437);

// Code points of what the PC's text screen showed for bytes 0x00..0x1F: it had a glyph for
// every byte, so a control byte from a demo's file never did anything to the screen. Byte 0
// was a blank cell.
inline constexpr std::array<char16_t, 32> kCp437LowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
inline constexpr char16_t kCp437DeleteGlyph = 0x2302;  // byte 0x7F, the house

// Code points of bytes 0x80..0xFF in code page 437.
inline constexpr std::array<char16_t, 128> kCp437HighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The Unicode character the text screen's glyph for a code page 437 byte shows.
constexpr char32_t Cp437CodePoint(uint8_t byte) {
  if (byte < 0x20) return kCp437LowGlyphs[byte];
  if (byte == 0x7F) return kCp437DeleteGlyph;
  if (byte >= 0x80) return kCp437HighHalf[byte - 0x80];
  return byte;
}

}  // namespace sav
