// The text screen drawn as the VGA drew mode 3: 80 columns of 9 pixels and 25 rows of 16, a
// 720x400 picture of palette indices 0..15, in the 8x16 font of Debian's console-data placed
// by code page 437. A host turns it into pixels through kTextPalette, as it turns mode 13h's
// picture into pixels through the DAC; it redraws only when the screen's generation moved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/text_screen.h"

namespace sav {

inline constexpr int kTextCellWidth = 9;
inline constexpr int kTextCellHeight = 16;
inline constexpr int kTextPictureWidth = kTextColumns * kTextCellWidth;  // 720
inline constexpr int kTextPictureHeight = kTextRows * kTextCellHeight;   // 400
inline constexpr auto kTextPictureBytes =
    static_cast<std::size_t>(kTextPictureWidth * kTextPictureHeight);

// The 16 text colours as 6-bit DAC entries (red, green, blue), by colour number: what the VGA's
// BIOS sets for mode 3, with colour 6 brown rather than dark yellow. The console's ANSI colours
// stand for the same 16.
// clang-format off
inline constexpr std::array<uint8_t, 16 * 3> kTextPalette = {
     0,  0,  0,    0,  0, 42,    0, 42,  0,    0, 42, 42,   42,  0,  0,   42,  0, 42,   42, 21,  0,
    42, 42, 42,   21, 21, 21,   21, 21, 63,   21, 63, 21,   21, 63, 63,   63, 21, 21,   63, 21, 63,
    63, 63, 21,   63, 63, 63};
// clang-format on

// The underline the VGA shows at the cursor, still (no blinking): scan lines 13 and 14 of the
// cell in the cell's foreground, drawn as if the glyph's rows were set there (so the ninth
// column follows the glyph's rule). Or none.
enum class TextCursor { kHidden, kUnderline };

// Draws the whole screen into `picture`, row after row of 720 palette indices. Each cell is its
// glyph's 8 columns in the foreground where the font's bit is set and the background elsewhere,
// and a ninth column that repeats the eighth for the line-drawing glyphs 0xC0..0xDF and is
// background for every other glyph. Attribute bit 7 neither blinks nor brightens.
void DrawTextScreen(const TextScreen& screen, TextCursor cursor,
                    std::span<uint8_t, kTextPictureBytes> picture);

// The font's 16 rows for a code page 437 byte, bit 7 the leftmost pixel.
std::span<const uint8_t, kTextCellHeight> TextGlyphRows(uint8_t glyph);

}  // namespace sav
