// The text screen: writing, wrapping and scrolling as the PC's teletype did, the console
// keeping it as the player writes, the screen a show leaves behind, and mode 3's drawing.
#include "formats/text_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/demo.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"
#include "host/console.h"
#include "host/scanout.h"
#include "host/text_mode.h"

namespace sav {
namespace {

using writers::End;
using testing::KeyAt;
using writers::Picture;
using testing::PlayDemo;
using writers::SceneFileBytes;
using testing::TempDir;

// Collects the glyph codes of all 80 columns, trailing blanks included; colours are left to
// RowAttribute.
std::string RowText(const TextScreen& screen, int row) {
  std::string text;
  for (int column = 0; column < kTextColumns; ++column) {
    text += static_cast<char>(TextCellAt(screen, row, column).glyph);
  }
  return text;
}

// The attribute of the row's first `count` cells when they all have the same one, else -1.
int RowAttribute(const TextScreen& screen, int row, int count) {
  const int first = TextCellAt(screen, row, 0).attribute;
  for (int column = 1; column < count; ++column) {
    if (TextCellAt(screen, row, column).attribute != first) return -1;
  }
  return first;
}

// Fills the text up with spaces to a full row, so comparing with it also checks that the rest of
// the row is blank.
std::string Padded(std::string text) {
  text.resize(kTextColumns, ' ');
  return text;
}

const std::string kBlankRow(kTextColumns, ' ');

// What a row should hold: its 80 glyphs, and the attribute of its text (of the whole row when
// the text is empty).
struct RowExpect {
  int row;
  std::string text;
  int attribute;
};

// Compares the listed rows and the cursor; rows that are not listed are not looked at.
void ExpectScreen(const TextScreen& screen, const std::vector<RowExpect>& rows, int cursor_row,
                  int cursor_column) {
  for (const RowExpect& r : rows) {
    SCOPED_TRACE("row " + std::to_string(r.row));
    EXPECT_EQ(RowText(screen, r.row), Padded(r.text));
    // Cells after the text may keep an older colour, so only those under it are checked: for
    // "last" that is 4 cells. An empty text has none, and the whole row is checked instead.
    const int count = r.text.empty() ? kTextColumns : static_cast<int>(r.text.size());
    EXPECT_EQ(RowAttribute(screen, r.row, count), r.attribute);
  }
  EXPECT_EQ(screen.cursor_row, cursor_row);
  EXPECT_EQ(screen.cursor_column, cursor_column);
}

// Lines "L0" .. "L<n-1>", each ended by CR LF.
void WriteNumberedLines(TextScreen& screen, int n) {
  // The cursor ends at column 0 of the row below the last line. 24 lines just reach row 24, the
  // bottom one; the 25th line end is the first to scroll.
  for (int i = 0; i < n; ++i) WriteText(screen, "L" + std::to_string(i) + "\r\n");
}

TEST(TextScreen, WritesWrapsAndScrollsAsTheTeletype) {
  const std::string eighty(80, 'x');
  const struct Case {
    const char* what;
    std::function<void(TextScreen&)> write;
    std::vector<RowExpect> rows;
    int cursor_row;
    int cursor_column;
  } cases[] = {
      {"glyphs move the cursor on",
       [](TextScreen& s) { WriteText(s, "AB"); },
       {{0, "AB", 0x07}, {1, "", 0x07}},
       0,
       2},
      {"the 81st glyph goes to the next row",
       [&](TextScreen& s) { WriteText(s, eighty + "y"); },
       {{0, eighty, 0x07}, {1, "y", 0x07}},
       1,
       1},
      {"80 glyphs fill one row and leave the cursor at the next",
       [&](TextScreen& s) { WriteText(s, eighty); },
       {{0, eighty, 0x07}, {1, "", 0x07}},
       1,
       0},
      {"a line end after a full row leaves a blank row",
       [&](TextScreen& s) { WriteText(s, eighty + "\r\nz"); },
       {{0, eighty, 0x07}, {1, "", 0x07}, {2, "z", 0x07}},
       2,
       1},
      {"CR returns to column 0 of the same row",
       [](TextScreen& s) { WriteText(s, "abc\rX"); },
       {{0, "Xbc", 0x07}},
       0,
       1},
      {"LF goes down and keeps the column",
       [](TextScreen& s) { WriteText(s, "ab\nc"); },
       {{0, "ab", 0x07}, {1, "  c", 0x07}},
       1,
       3},
      {"every other control byte is a glyph",
       [](TextScreen& s) { WriteText(s, std::string("\x07\x08\x1b\x00\x7f\x0c", 6)); },
       {{0, std::string("\x07\x08\x1b\x00\x7f\x0c", 6), 0x07}},
       0,
       6},
      {"the attribute applies to what is written after it",
       [](TextScreen& s) {
         // The background goes in the high four bits: (14, 3) is 3 * 16 + 14 = 0x3E. The two texts
         // fill rows 0 and 1 exactly, and row 2 keeps 0x07 because the cursor reaches it without a
         // glyph being written.
         SetTextAttribute(s, TextAttribute(14, 3));
         WriteText(s, std::string(80, 'a'));
         SetTextAttribute(s, TextAttribute(1, 3));
         WriteText(s, std::string(80, 'b'));
       },
       {{0, std::string(80, 'a'), 0x3E}, {1, std::string(80, 'b'), 0x31}, {2, "", 0x07}},
       2,
       0},
      {"25 line ends scroll the first line away",
       [](TextScreen& s) { WriteNumberedLines(s, 25); },
       {{0, "L1", 0x07}, {23, "L24", 0x07}, {24, "", 0x07}},
       24,
       0},
      {"30 line ends scroll six lines away",
       [](TextScreen& s) { WriteNumberedLines(s, 30); },
       {{0, "L6", 0x07}, {23, "L29", 0x07}, {24, "", 0x07}},
       24,
       0},
      {"the row scrolled in is blank in the current attribute",
       [](TextScreen& s) {
         // These lines leave the cursor on row 24 with nothing scrolled. The line end after "last"
         // then scrolls once, which lifts that text to row 23 and fills row 24 with 15 on 1, 0x1F.
         WriteNumberedLines(s, 24);
         SetTextAttribute(s, TextAttribute(15, 1));
         WriteText(s, "last\r\n");
       },
       {{0, "L1", 0x07}, {22, "L23", 0x07}, {23, "last", 0x1F}, {24, "", 0x1F}},
       24,
       0},
      {"a glyph in the bottom right cell scrolls the screen",
       [&](TextScreen& s) {
         // The wrap comes with the 80th glyph itself and does not wait for an 81st, so a full
         // bottom row moves up to row 23 at once.
         WriteNumberedLines(s, 24);
         SetTextAttribute(s, TextAttribute(0, 7));
         WriteText(s, eighty);
       },
       {{0, "L1", 0x07}, {23, eighty, 0x70}, {24, "", 0x70}},
       24,
       0},
      {"mode 3 clears every cell and homes the cursor",
       [](TextScreen& s) {
         // Colour and scrolled text come first so that the clear has something to undo. The
         // cleared cells are 0x07, not the 0x3E that is still the current attribute.
         SetTextAttribute(s, TextAttribute(14, 3));
         WriteNumberedLines(s, 30);
         ClearTextScreen(s);
       },
       {{0, "", 0x07}, {12, "", 0x07}, {24, "", 0x07}},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextScreen screen;
    c.write(screen);
    ExpectScreen(screen, c.rows, c.cursor_row, c.cursor_column);
  }
}

TEST(TextScreen, EveryChangeMovesTheGenerationAndClearKeepsTheAttribute) {
  TextScreen screen;
  EXPECT_EQ(screen, TextScreen{});
  uint64_t last = screen.generation;
  const std::function<void(TextScreen&)> changes[] = {
      [](TextScreen& s) { PutTextGlyph(s, 'a'); },
      [](TextScreen& s) { SetTextAttribute(s, 0x1E); },
      [](TextScreen& s) { TextCarriageReturn(s); },
      [](TextScreen& s) { TextLineFeed(s); },
      [](TextScreen& s) { ClearTextScreen(s); },
  };
  // The changes run in turn on one screen, each compared with the generation the one before it
  // left. The attribute is set in the second step so that the clear in the last step can be seen
  // to keep it.
  for (const auto& change : changes) {
    change(screen);
    EXPECT_GT(screen.generation, last);
    last = screen.generation;
  }
  EXPECT_EQ(screen.attribute, 0x1E);  // mode 3 leaves the program's attribute as it was
  // The clear has homed the cursor, so this glyph goes to cell (0, 0).
  PutTextGlyph(screen, 'b');
  EXPECT_EQ(TextCellAt(screen, 0, 0), (TextCell{'b', 0x1E}));
}

TEST(TextScreen, ACursorOffTheScreenIsBroughtBackBeforeWriting) {
  TextScreen screen;
  // Each coordinate goes to the nearest edge and does not wrap: row 1000 becomes 24 and column -5
  // becomes 0. Writing the glyph then moves the cursor on to column 1.
  screen.cursor_row = 1000;
  screen.cursor_column = -5;
  PutTextGlyph(screen, 'q');
  EXPECT_EQ(TextCellAt(screen, 24, 0).glyph, 'q');
  EXPECT_EQ(screen.cursor_row, 24);
  EXPECT_EQ(screen.cursor_column, 1);
  // Reading is held to the same rule: (-1, 99) gives the glyph of (0, 79).
  EXPECT_EQ(TextCellAt(screen, -1, 99).glyph, TextCellAt(screen, 0, 79).glyph);
}

// The returned flag can be ignored: when nothing is copied, the console still has the starting
// screen, which a new TextScreen equals.
TextScreen ScreenOf(const Console& con) {
  TextScreen copy;
  con.CopyTextScreen(copy);
  return copy;
}

TEST(ConsoleTextScreen, TakesTheTerminalsBytesAndColours) {
  testing::ConsoleCapture capture;
  Console con(capture.file(), false);
  // A line feed inside a text is a glyph on the screen as on the terminal; only WriteLine and
  // the end of a row end lines.
  con.WriteLine("A\nB");
  // The two colours are set apart and combined: 14 on 3 is 0x3E, and changing only the foreground
  // to 1 later gives 0x31.
  con.SetForeground(14);
  con.SetBackground(3);
  // These 80 glyphs end row 1 by themselves, and the captured text has a newline at the same
  // place.
  con.Write(std::string(80, '='));
  con.SetForeground(1);
  con.WriteLine("\x84");
  ExpectScreen(ScreenOf(con),
               {{0, "A\nB", 0x07}, {1, std::string(80, '='), 0x3E}, {2, "\x84", 0x31}}, 3, 0);

  con.ModeReset();
  ExpectScreen(ScreenOf(con), {{0, "", 0x07}, {1, "", 0x07}, {2, "", 0x07}}, 0, 0);
  con.Write("y");  // in the colour the program last set
  EXPECT_EQ(TextCellAt(ScreenOf(con), 0, 0), (TextCell{'y', 0x31}));
  con.Reset();
  // The terminal gets the same glyphs as UTF-8: the line feed inside the text as ◙ and 0x84 as ä.
  // The mode reset leaves no mark in the captured text.
  EXPECT_EQ(capture.Text(), "A◙B\n" + std::string(80, '=') + "\nä\ny");
}

TEST(ConsoleTextScreen, CopiesOnlyWhenChangedAndNeverTornAcrossThreads) {
  testing::ConsoleCapture capture;
  Console con(capture.file(), false);
  TextScreen copy;
  EXPECT_FALSE(con.CopyTextScreen(copy));  // the console starts with the screen mode 3 sets
  con.Write("x");
  EXPECT_TRUE(con.CopyTextScreen(copy));
  EXPECT_FALSE(con.CopyTextScreen(copy));
  EXPECT_EQ(TextCellAt(copy, 0, 0).glyph, 'x');

  // Each Write fills one whole row with one glyph, so a copy taken between two writes has every
  // row of a single glyph.
  std::atomic<bool> done{false};
  std::atomic<int> copies{0};
  std::atomic<int> torn{0};
  // The reader keeps one copy between calls and skips the calls that report no change, so `copies`
  // counts only screens that were really copied.
  std::thread reader([&] {
    TextScreen seen;
    while (!done.load()) {
      if (!con.CopyTextScreen(seen)) continue;
      ++copies;
      for (int row = 0; row < kTextRows; ++row) {
        const std::string text = RowText(seen, row);
        if (text.find_first_not_of(text[0]) != std::string::npos) ++torn;
      }
    }
  });
  con.ModeReset();
  // The first 24 rows fill the screen down to row 23; from then on each Write also scrolls, so the
  // reader meets scrolling as well as plain writing.
  for (int i = 0; i < 3000; ++i) con.Write(std::string(80, static_cast<char>('a' + i % 26)));
  done = true;
  // The thread uses con and the counters by reference, so it has to end before they are read for
  // the result or destroyed.
  reader.join();
  EXPECT_EQ(torn.load(), 0) << copies.load() << " copies";
}

// The screen the player leaves when its show ends, each way.
TEST(ShowTextScreen, EachEndLeavesItsRowsInTheirColours) {
  // Screen text has one byte for each glyph in the PC's character set: 0x84 is ä and 0x94 is ö. A
  // \x escape takes in every hex digit after it, so a letter from a to f directly behind one would
  // need the literal split.
  const std::string credits_title = "  Demo py\x94rii Saviloma 1.0 -demogeneraattorin soittimella.";
  const struct Case {
    const char* what;
    std::function<void(const TempDir&)> write_demo;
    std::vector<ScriptedKey> keys;
    std::vector<RowExpect> rows;
    int cursor_row;
  } cases[] = {
      {"the credits after a normal end",
       [](const TempDir& dir) {
         WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}));
         WriteBytes(dir / "SL.SEG", SceneFileBytes("MUSA.S3M", {End()}));
       },
       {},
       {{0, "", 0x3E},
        {1, credits_title, 0x3E},
        {2, "", 0x3E},
        {3, "  \x8e\x84net: MIDAS Sound System 0.32 -\x84\x84nij\x84rjestelm\x84n tapaan.", 0x3E},
        {4, "  T\x84ss\x84 soittimessa moduulin soittaa libopenmpt.", 0x3E},
        {5, "", 0x3E},
        {6, "Saviloma demogeneraattori - jotta sin\x84kin kykenisit.", 0x31},
        {7, "", 0x31},
        {8, "", 0x07},
        {24, "", 0x07}},
       8},
      {"the Finnish line when the scene file is missing",
       [](const TempDir&) {},
       {},
       {{0, "Virhe: 'SL.SEG' ei l\x94ydy. Etp\x84s n\x84\x84kk\x84\x84n demoa! H\x84 h\x84\x84!",
         0x07},
        {1, "", 0x07}},
       1},
      {"white on black after ESC",
       [](const TempDir& dir) {
         // The song and the picture both exist, so the show gets as far as the keys: 0x01 is the
         // scan code of ESC going down and 0x81 of its release.
         WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2, 3}, 2, 250));
         WriteBytes(dir / "KUVA.PCX", EncodePcx(std::vector<uint8_t>(64000, 1), PcxPalette{}));
         WriteBytes(dir / "SL.SEG", SceneFileBytes("MUSA.S3M", {Picture("KUVA.PCX", 0), End()}));
       },
       {KeyAt(0x01, 0.2), KeyAt(0x81, 0.25)},
       {{0, "Demo keskeytetty. \x8eh.", 0x0F}, {1, "", 0x07}},
       1},
      {"a run-time error after the mode switch back",
       [](const TempDir& dir) {
         // The scene names POIS.PCX but nothing writes it, so opening it fails with error 2.
         WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}));
         WriteBytes(dir / "SL.SEG", SceneFileBytes("MUSA.S3M", {Picture("POIS.PCX", 0), End()}));
       },
       {},
       {{0, "Runtime error 2: file not found (open 'POIS.PCX')", 0x07}, {1, "", 0x07}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.write_demo(dir);
    testing::ShowOptions options;
    options.keys = c.keys;
    const testing::ShowRun run = PlayDemo(dir.path(), options);
    // Each ending finishes its last line, so the cursor column is 0 in every case and the table
    // gives only the row.
    ExpectScreen(run.text_screen, c.rows, c.cursor_row, 0);
  }
}

// The picture as the VGA serialised it, pixel by pixel: the oracle for the drawing.
uint8_t ExpectedPixel(const TextScreen& screen, TextCursor cursor, int x, int y) {
  const int row = y / kTextCellHeight;
  const int column = x / kTextCellWidth;
  const int line = y % kTextCellHeight;
  const int dot = x % kTextCellWidth;
  const TextCell& cell = TextCellAt(screen, row, column);
  unsigned bits = TextGlyphRows(cell.glyph)[line];
  if (cursor == TextCursor::kUnderline && row == screen.cursor_row &&
      column == screen.cursor_column && (line == 13 || line == 14)) {
    // The underline replaces the glyph's own bits on these two lines.
    bits = 0xFF;
  }
  bool on;
  if (dot < 8) {
    on = (bits >> (7 - dot)) & 1;
  } else {
    // A glyph row has bits for only eight dots. For 0xC0..0xDF the ninth repeats the eighth, so
    // that lines and blocks join the next cell; for other glyphs it is background. The cursor's
    // bits pass through here too, so its underline is nine dots wide under those glyphs and eight
    // elsewhere.
    on = cell.glyph >= 0xC0 && cell.glyph <= 0xDF && (bits & 1);
  }
  // The mask with 7 drops the blink bit: attribute 0x9F has background 1, not 9.
  return static_cast<uint8_t>(on ? cell.attribute & 15 : (cell.attribute >> 4) & 7);
}

TEST(TextMode, EveryPixelIsTheGlyphsBitInItsColoursWithTheNinthColumnRule) {
  // Every glyph, in attributes that run through every foreground and background and the blink
  // bit, with the cursor in the middle of the screen.
  TextScreen screen;
  // The 2,000 cells go through the 256 glyphs more than seven times. As 37 is odd, each run of 256
  // cells has every attribute once, and i / 256 shifts the pairing: glyph 0 has attribute 0 in
  // cell 0 and attribute 1 in cell 256.
  for (int i = 0; i < kTextColumns * kTextRows; ++i) {
    screen.cells[static_cast<std::size_t>(i)] =
        TextCell{static_cast<uint8_t>(i), static_cast<uint8_t>((i * 37 + i / 256) & 0xFF)};
  }
  screen.cursor_row = 12;
  screen.cursor_column = 40;
  // Colours are 0..15, so 0xEE shows up any pixel the first drawing leaves out.
  std::vector<uint8_t> picture(kTextPictureBytes, 0xEE);
  for (TextCursor cursor : {TextCursor::kHidden, TextCursor::kUnderline}) {
    DrawTextScreen(screen, cursor, std::span<uint8_t, kTextPictureBytes>(picture));
    int wrong = 0;
    for (int y = 0; y < kTextPictureHeight; ++y) {
      for (int x = 0; x < kTextPictureWidth; ++x) {
        const uint8_t got = picture[static_cast<std::size_t>(y * kTextPictureWidth + x)];
        const uint8_t want = ExpectedPixel(screen, cursor, x, y);
        // Every wrong pixel is counted but only the first five are reported; && keeps the count
        // from moving on a match.
        if (got != want && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int{got} << " not " << int{want};
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // The cursor's underline: both lines in the cell's foreground, 8 columns of an ordinary glyph.
  const TextCell& under = TextCellAt(screen, 12, 40);
  const std::size_t at = (12 * 16 + 13) * kTextPictureWidth + 40 * 9;
  EXPECT_EQ(picture[at], under.attribute & 15);
  EXPECT_EQ(picture[at + 7 + kTextPictureWidth], under.attribute & 15);
}

TEST(TextMode, GlyphsArePlacedByTheCharacterTheyShow) {
  const auto rows = [](uint8_t glyph) {
    const auto r = TextGlyphRows(glyph);
    return std::vector<uint8_t>(r.begin(), r.end());
  };
  const auto all = [](uint8_t v) { return std::vector<uint8_t>(16, v); };
  // Each of the 16 bytes is one line with its highest bit at the left, so 0xF0 throughout is the
  // left half.
  EXPECT_EQ(rows(0xDB), all(0xFF));  // full block
  EXPECT_EQ(rows(0xDD), all(0xF0));  // left half block
  EXPECT_EQ(rows(0xDE), all(0x0F));  // right half block
  for (int blank : {0x00, 0x20, 0xFF}) {
    EXPECT_EQ(rows(static_cast<uint8_t>(blank)), all(0x00)) << blank;
  }
  // Lower and upper half blocks: blank above (below) a solid part, the two halves apart.
  const std::vector<uint8_t> lower = rows(0xDC);
  const std::vector<uint8_t> upper = rows(0xDF);
  EXPECT_EQ(lower.front(), 0x00);
  EXPECT_EQ(lower.back(), 0xFF);
  EXPECT_EQ(upper.front(), 0xFF);
  EXPECT_EQ(upper.back(), 0x00);
  for (int y = 0; y < 16; ++y) EXPECT_NE(lower[y], upper[y]) << y;
  // The horizontal line (0xC4) and the vertical one (0xB3) cross in 0xC5.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(rows(0xC5)[y], rows(0xC4)[y] | rows(0xB3)[y]) << y;
  // The Finnish letters are their plain letters with dots above: the same lower rows.
  const struct {
    uint8_t dotted;
    uint8_t plain;
  } letters[] = {{0x84, 'a'}, {0x94, 'o'}};
  // The dots lie in the first six rows, so only the rows from 6 on are compared; the inequality
  // makes sure the dots are there at all.
  for (const auto& l : letters) {
    const std::vector<uint8_t> d = rows(l.dotted);
    const std::vector<uint8_t> p = rows(l.plain);
    EXPECT_NE(d, p);
    EXPECT_TRUE(std::equal(d.begin() + 6, d.end(), p.begin() + 6)) << int{l.dotted};
  }
}

TEST(TextMode, PaletteIsTheVgasSixteenTextColours) {
  const struct {
    int colour;
    uint32_t pixel;
  } cases[] = {
      {0, 0xFF000000}, {1, 0xFF0000AA}, {4, 0xFFAA0000},  {6, 0xFFAA5500},
      {7, 0xFFAAAAAA}, {8, 0xFF555555}, {14, 0xFFFFFF55}, {15, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    // Each colour is three DAC values in the order red, green, blue, so colour 6 starts at 18.
    // Expanded, they are 0xAA, 0x55 and 0x00, which with full alpha on top make 0xFFAA5500.
    const auto* dac = &kTextPalette[static_cast<std::size_t>(c.colour * 3)];
    const uint32_t pixel = 0xFF000000u | uint32_t{ExpandDac(dac[0])} << 16 |
                           uint32_t{ExpandDac(dac[1])} << 8 | ExpandDac(dac[2]);
    EXPECT_EQ(pixel, c.pixel) << c.colour;
  }
}

}  // namespace
}  // namespace sav
