#include "host/console.h"

#include <unistd.h>

#include <array>
#include <cstdlib>

namespace sav {

namespace {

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
    AppendUtf8(out, b < 0x80 ? char32_t{b} : char32_t{kHighHalf[b - 0x80]});
  }
  return out;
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

void Console::EmitAttributes() {
  if (!colour_ || !attributes_dirty_) return;
  int fg = kAnsiOf[foreground_ & 7] + ((foreground_ & 8) != 0 ? 90 : 30);
  int bg = kAnsiOf[background_] + 40;
  std::fprintf(out_, "\x1b[0;%d;%dm", fg, bg);
  attributes_dirty_ = false;
  attributes_set_ = true;
}

void Console::Write(std::string_view cp437) {
  std::string utf8;
  for (char ch : cp437) {
    if (ch == '\r') {
      column_ = 0;
      continue;
    }
    if (ch == '\n') {
      utf8 += '\n';
      column_ = 0;
      continue;
    }
    utf8 += Cp437ToUtf8(std::string_view(&ch, 1));
    if (++column_ == 80) {
      // The PC console moves to the next row here; end the line so the terminal does too.
      // Attributes are switched off across the break so the row's colour stops at column 80.
      EmitAttributes();
      std::fputs(utf8.c_str(), out_);
      utf8.clear();
      if (attributes_set_) {
        std::fputs("\x1b[0m", out_);
        attributes_set_ = false;
        attributes_dirty_ = true;
      }
      std::fputc('\n', out_);
      column_ = 0;
    }
  }
  if (!utf8.empty()) {
    EmitAttributes();
    std::fputs(utf8.c_str(), out_);
  }
}

void Console::WriteLine(std::string_view cp437) {
  Write(cp437);
  if (attributes_set_) {
    std::fputs("\x1b[0m", out_);
    attributes_set_ = false;
    attributes_dirty_ = true;
  }
  std::fputc('\n', out_);
  column_ = 0;
}

void Console::Reset() {
  if (attributes_set_) {
    std::fputs("\x1b[0m", out_);
    attributes_set_ = false;
    attributes_dirty_ = true;
  }
  std::fflush(out_);
}

void Console::ModeReset() {
  if (column_ != 0) {
    std::fputc('\n', out_);
    column_ = 0;
  }
  std::fflush(out_);
}

}  // namespace sav
