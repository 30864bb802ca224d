// The player's 80-column colour text console, written to a modern terminal or a file.
//
// Texts arrive in code page 437 and leave as UTF-8, every byte as the glyph the PC's text
// screen showed for it, so no byte of a text is ever a control character on the terminal. Colours
// become ANSI attributes only when asked for (standard output is a terminal and NO_COLOR is unset).
// A modern terminal does not wrap at column 80 the way the PC console did, so a line break is
// written whenever a row fills up. The console also keeps the PC's text screen as those texts
// leave it, for a host that shows text mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "formats/text_screen.h"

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
  // Text mode 3 clears the screen and homes the cursor; on the terminal only the column
  // restarts.
  void ModeReset();

  // The text screen, for a reader on any thread: copies it into `copy` unless `copy` already
  // holds the screen's present generation, and returns whether it copied. A call that finds
  // nothing changed takes no lock.
  bool CopyTextScreen(TextScreen& copy) const;
  // Called on the writing thread after each change of the text screen, for a host that shows
  // it and sleeps while it stays the same. Set it before the first write.
  void SetScreenWatcher(std::function<void()> watcher) { screen_watcher_ = std::move(watcher); }

  int column() const { return column_; }
  // Why writing failed (a full disk, a closed descriptor) as an errno value, EIO when the
  // stream failed for a reason it did not tell; 0 while every write has gone through. The
  // show goes on regardless; its end reports it.
  int write_error() const { return write_error_; }

 private:
  void Put(std::string_view bytes);
  void Flush();
  void CheckStream(bool call_failed);
  void EmitAttributes();
  void EndAttributes();
  void ScreenAttributes();
  template <typename Change>
  void UpdateScreen(Change change) {
    {
      std::lock_guard lock(screen_lock_);
      change(screen_);
      screen_generation_.store(screen_.generation, std::memory_order_release);
    }
    if (screen_watcher_) screen_watcher_();
  }
  std::FILE* out_;
  bool colour_;
  int foreground_ = 7;
  int background_ = 0;
  bool attributes_dirty_ = false;
  bool attributes_set_ = false;
  int column_ = 0;
  int write_error_ = 0;
  bool write_reason_known_ = false;
  // Written on the guest's thread under the lock; the generation is published after each change.
  TextScreen screen_;
  mutable std::mutex screen_lock_;
  std::atomic<uint64_t> screen_generation_{0};
  std::function<void()> screen_watcher_;
};

// Call first in main. A program started with descriptor 0, 1 or 2 closed would hand that
// number to the first file, socket or window-system connection it opens, and the console
// would then write into it; each closed one is opened on /dev/null, read-only, so that a write
// to it fails and is reported like any other.
void HoldStandardDescriptors();

// Writes `text` to standard output and flushes it. When that fails (a full disk, a descriptor
// closed at the start), says so in one line on standard error ("PROGRAM: writing to standard
// output failed: REASON") and returns false.
bool WriteStandardOutput(std::string_view text);

// Code page 437 to UTF-8, byte by byte, as the text screen shows it (Cp437CodePoint): bytes
// 0x00..0x1F and 0x7F become their glyphs (0x00 a blank).
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace sav
