#include "host/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sav {

namespace {

// PC colour number to ANSI colour number: the PC counts blue as bit 0, ANSI red.
constexpr std::array<int, 8> kAnsiOf = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) {
    AppendUtf8(out, Cp437CodePoint(static_cast<uint8_t>(ch)));
  }
  return out;
}

void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is `fd` itself.
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) close(held);
  }
}

bool WriteStandardOutput(std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0) return true;
  const int reason = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s: writing to standard output failed: %s\n", program_invocation_short_name,
               std::strerror(reason));
  return false;
}

Console::Console(std::FILE* out, bool colour) : out_(out), colour_(colour) {}

bool Console::WantsColour(std::FILE* out) {
  const char* no_colour = std::getenv("NO_COLOR");
  return isatty(fileno(out)) != 0 && (no_colour == nullptr || *no_colour == '\0');
}

void Console::SetForeground(int colour) {
  foreground_ = colour & 15;
  attributes_dirty_ = true;
  ScreenAttributes();
}

void Console::SetBackground(int colour) {
  background_ = colour & 7;
  attributes_dirty_ = true;
  ScreenAttributes();
}

void Console::ScreenAttributes() {
  UpdateScreen(
      [&](TextScreen& s) { SetTextAttribute(s, TextAttribute(foreground_, background_)); });
}

bool Console::CopyTextScreen(TextScreen& copy) const {
  if (screen_generation_.load(std::memory_order_acquire) == copy.generation) return false;
  std::lock_guard lock(screen_lock_);
  copy = screen_;
  return true;
}

void Console::CheckStream(bool call_failed) {
  if (!call_failed && std::ferror(out_) == 0) return;
  // The stream's error flag may come from someone else's flush: libraries flush every stream
  // before they fork (D-Bus, under SDL, does). Its reason is then unknown here; clearing the
  // flag lets the next failure of our own tell it.
  const int reason = call_failed ? errno : 0;
  std::clearerr(out_);
  if (write_error_ == 0 || (!write_reason_known_ && reason != 0)) {
    write_error_ = reason != 0 ? reason : EIO;
    write_reason_known_ = reason != 0;
  }
}

void Console::Put(std::string_view bytes) {
  if (bytes.empty()) return;
  errno = 0;
  CheckStream(std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size());
}

void Console::Flush() {
  errno = 0;
  CheckStream(std::fflush(out_) != 0);
}

void Console::EmitAttributes() {
  if (!colour_ || !attributes_dirty_) return;
  int fg = kAnsiOf[foreground_ & 7] + ((foreground_ & 8) != 0 ? 90 : 30);
  int bg = kAnsiOf[background_] + 40;
  Put("\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
  attributes_dirty_ = false;
  attributes_set_ = true;
}

void Console::EndAttributes() {
  if (!attributes_set_) return;
  Put("\x1b[0m");
  attributes_set_ = false;
  attributes_dirty_ = true;
}

void Console::Write(std::string_view cp437) {
  // Every byte is a glyph, line feeds and escapes included: the texts carry names from the
  // demo's files, and the only line ends are the console's own (WriteLine, the end of a row).
  UpdateScreen([&](TextScreen& s) {
    for (char ch : cp437) PutTextGlyph(s, static_cast<uint8_t>(ch));
  });
  std::string utf8;
  for (char ch : cp437) {
    utf8 += Cp437ToUtf8(std::string_view(&ch, 1));
    if (++column_ == 80) {
      // The PC console moves to the next row here; end the line so the terminal does too.
      // Attributes are switched off across the break so the row's colour stops at column 80.
      EmitAttributes();
      Put(utf8);
      utf8.clear();
      EndAttributes();
      Put("\n");
      column_ = 0;
    }
  }
  if (!utf8.empty()) {
    EmitAttributes();
    Put(utf8);
  }
}

void Console::WriteLine(std::string_view cp437) {
  Write(cp437);
  UpdateScreen([](TextScreen& s) { WriteText(s, "\r\n"); });
  EndAttributes();
  Put("\n");
  column_ = 0;
}

void Console::Reset() {
  EndAttributes();
  Flush();
}

void Console::ModeReset() {
  UpdateScreen([](TextScreen& s) { ClearTextScreen(s); });
  if (column_ != 0) {
    Put("\n");
    column_ = 0;
  }
  Flush();
}

}  // namespace sav
