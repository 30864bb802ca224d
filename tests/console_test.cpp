/*
 * Checks how text written to a console reaches its file: CP437 bytes become UTF-8, control bytes
 * become visible glyphs, and a write error is kept. The layout cases go through Written, which
 * runs a callback on a Console over a capture file, resets it and returns the text. The last test
 * builds its own Console, since Written expects no error.
 */
#include "host/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "fixtures/demo.h"

namespace sav {
namespace {

TEST(Cp437, TurnsFinnishLettersIntoUtf8) {
  EXPECT_EQ(Cp437ToUtf8("\x84\x94\x8e"), "\xc3\xa4\xc3\xb6\xc3\x84");
  EXPECT_EQ(Cp437ToUtf8("plain"), "plain");
}

TEST(Cp437, ControlBytesBecomeTheGlyphsOfTheTextScreen) {
  std::string low;
  for (int b = 1; b < 0x20; ++b) low += static_cast<char>(b);
  EXPECT_EQ(Cp437ToUtf8(low), "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(Cp437ToUtf8("\x7f"), "⌂");
  // The length 3 keeps the zero byte, where a plain literal would end; it shows as a space.
  EXPECT_EQ(Cp437ToUtf8(std::string("a\0b", 3)), "a b");
  // The bytes either side of the printable range stay what they were.
  EXPECT_EQ(Cp437ToUtf8(" ~\x80\xff"), " ~\xc3\x87\xc2\xa0");
}

std::string Written(const std::function<void(Console&)>& write, bool colour = false) {
  testing::ConsoleCapture capture;
  Console con(capture.file(), colour);
  write(con);
  // Reset precedes the error check and the read, so its own effects count in both.
  con.Reset();
  EXPECT_EQ(con.write_error(), 0);
  return capture.Text();
}

TEST(Console, NothingWrittenIsEverAControlCharacterButTheConsolesOwnLineEnds) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"title and clear", "\x1b]0;PWN\x07\x1b[2J", "←]0;PWN•←[2J\n"},
      {"line feed and return", "A\nB\rC", "A◙B♪C\n"},
      {"delete and zero", std::string("x\x7f\0y", 4), "x⌂ y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Written([&](Console& con) { con.WriteLine(c.text); }), c.expected);
    EXPECT_EQ(Written([&](Console& con) { con.WriteLine(c.text); }, true), c.expected);
  }
}

TEST(Console, AControlByteFillsOneColumnOfTheRow) {
  // 79 letters and a line feed fill the row: the console's own break follows, and nothing else.
  const std::string text = std::string(79, 'x') + "\n" + "y";
  // The glyph takes three bytes in UTF-8 but one column: 79 + 1 = 80, so y starts the next row.
  EXPECT_EQ(Written([&](Console& con) { con.Write(text); }), std::string(79, 'x') + "◙\ny");
}

TEST(Console, AFailedWriteIsKeptWithItsReason) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  Console con(full, false);
  con.WriteLine("Odota... laskee...");
  con.Reset();
  EXPECT_EQ(con.write_error(), ENOSPC);
  // A second write must not clear the kept error.
  con.WriteLine("again");
  con.Reset();
  EXPECT_EQ(con.write_error(), ENOSPC);
  std::fclose(full);
}

}  // namespace
}  // namespace sav
