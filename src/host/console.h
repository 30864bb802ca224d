// The player's 80-column colour text console, written to a modern terminal or a file.
//
// Texts arrive in code page 437 and leave as UTF-8. Colours become ANSI attributes only when
// asked for (standard output is a terminal and NO_COLOR is unset). A modern terminal does not
// wrap at column 80 the way the PC console did, so a line break is written whenever a row
// fills up.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sav {

class Console {
 public:
  // Writes to `out` (not owned). `colour` turns ANSI attributes on.
  Console(std::FILE* out, bool colour);
  // Colour on when `out` is a terminal and NO_COLOR is unset.
  static bool WantsColour(std::FILE* out);

  void SetForeground(int colour);  // 0..15
  void SetBackground(int colour);  // 0..7
  void Write(std::string_view cp437);
  void WriteLine(std::string_view cp437);
  // Puts the terminal's attributes back (if any were set) and flushes.
  void Reset();
  // Text mode 3 clears the screen and homes the cursor; here only the column restarts.
  void ModeReset();

  int column() const { return column_; }

 private:
  void EmitAttributes();
  std::FILE* out_;
  bool colour_;
  int foreground_ = 7;
  int background_ = 0;
  bool attributes_dirty_ = false;
  bool attributes_set_ = false;
  int column_ = 0;
};

// Code page 437 to UTF-8, byte by byte.
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace sav
