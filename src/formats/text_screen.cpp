/*
 * Models the text screen as free functions over a TextScreen the caller owns. Writing a glyph,
 * carriage return or line feed first pulls the cursor into range, then makes the change and raises
 * the generation, which the private helpers leave alone. WriteText only hands bytes to these
 * three, so the generation rises once per byte.
 */
#include "formats/text_screen.h"

#include <algorithm>

namespace sav {

namespace {

// Does no clamping, so the cursor must be clamped first; row 24, column 79 gives index 1999.
TextCell& CellAt(TextScreen& screen, int row, int column) {
  return screen.cells[static_cast<std::size_t>(row * kTextColumns + column)];
}

// Keeps the cursor on the screen whatever a caller stored in it.
void ClampCursor(TextScreen& screen) {
  screen.cursor_row = std::clamp(screen.cursor_row, 0, kTextRows - 1);
  screen.cursor_column = std::clamp(screen.cursor_column, 0, kTextColumns - 1);
}

void ScrollUp(TextScreen& screen) {
  // The ranges overlap, which a forward copy allows because the destination starts before the
  // source.
  std::copy(screen.cells.begin() + kTextColumns, screen.cells.end(), screen.cells.begin());
  std::fill(screen.cells.end() - kTextColumns, screen.cells.end(), TextCell{' ', screen.attribute});
}

void NextRow(TextScreen& screen) {
  if (screen.cursor_row == kTextRows - 1) {
    ScrollUp(screen);
  } else {
    ++screen.cursor_row;
  }
}

}  // namespace

const TextCell& TextCellAt(const TextScreen& screen, int row, int column) {
  row = std::clamp(row, 0, kTextRows - 1);
  column = std::clamp(column, 0, kTextColumns - 1);
  return screen.cells[static_cast<std::size_t>(row * kTextColumns + column)];
}

void ClearTextScreen(TextScreen& screen) {
  screen.cells.fill(TextCell{});
  screen.cursor_row = 0;
  screen.cursor_column = 0;
  // Counts on instead of restarting at 0, so an older copy still compares as outdated.
  ++screen.generation;
}

void SetTextAttribute(TextScreen& screen, uint8_t attribute) {
  if (screen.attribute == attribute) return;
  screen.attribute = attribute;
  ++screen.generation;
}

void PutTextGlyph(TextScreen& screen, uint8_t glyph) {
  ClampCursor(screen);
  CellAt(screen, screen.cursor_row, screen.cursor_column) = TextCell{glyph, screen.attribute};
  // Wraps as soon as column 79 is filled, so a glyph in the bottom right cell scrolls at once.
  if (++screen.cursor_column == kTextColumns) {
    screen.cursor_column = 0;
    NextRow(screen);
  }
  ++screen.generation;
}

void TextCarriageReturn(TextScreen& screen) {
  ClampCursor(screen);
  screen.cursor_column = 0;
  ++screen.generation;
}

void TextLineFeed(TextScreen& screen) {
  ClampCursor(screen);
  NextRow(screen);
  ++screen.generation;
}

void WriteText(TextScreen& screen, std::string_view cp437) {
  for (char ch : cp437) {
    if (ch == '\r') {
      TextCarriageReturn(screen);
    } else if (ch == '\n') {
      TextLineFeed(screen);
    } else {
      PutTextGlyph(screen, static_cast<uint8_t>(ch));
    }
  }
}

}  // namespace sav
