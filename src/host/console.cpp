#include "host/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace sav {

namespace {

// Code points of what the PC's text screen showed for bytes 0x00..0x1F: it had a glyph for
// every byte, so a control byte from a demo's file never did anything to the screen. Byte 0
// was a blank cell.
constexpr std::array<char16_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t kDeleteGlyph = 0x2302;  // byte 0x7F, the house

// Code points of bytes 0x80..0xFF in code page 437.
constexpr std::array<char16_t, 128> kHighHalf = {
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
    auto b = static_cast<unsigned char>(ch);
    char32_t c = b;
    if (b < 0x20) {
      c = kLowGlyphs[b];
    } else if (b == 0x7F) {
      c = kDeleteGlyph;
    } else if (b >= 0x80) {
      c = kHighHalf[b - 0x80];
    }
    AppendUtf8(out, c);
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

Console::Console(std::FILE* out, bool colour) : out_(out), colour_(colour) {}

bool Console::WantsColour(std::FILE* out) {
  const char* no_colour = std::getenv("NO_COLOR");
  return isatty(fileno(out)) != 0 && (no_colour == nullptr || *no_colour == '\0');
}

void Console::SetForeground(int colour) {
  foreground_ = colour & 15;
  attributes_dirty_ = true;
}

void Console::SetBackground(int colour) {
  background_ = colour & 7;
  attributes_dirty_ = true;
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
  EndAttributes();
  Put("\n");
  column_ = 0;
}

void Console::Reset() {
  EndAttributes();
  Flush();
}

void Console::ModeReset() {
  if (column_ != 0) {
    Put("\n");
    column_ = 0;
  }
  Flush();
}

}  // namespace sav
