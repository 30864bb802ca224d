/*
 * Turns bytes into text for printing or for JSON, walking the input from the front and copying
 * what can be shown while AppendHex spells out the rest. ShownBytes asks Utf8SequenceLength at
 * each position how many bytes belong together. JsonString works on that result, so it has only
 * quotes and backslashes left to escape.
 */
#include "tool/shown_text.h"

#include <cstdint>
#include <cstdio>

#include "host/console.h"

namespace sav {

namespace {

void AppendHex(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  out += escaped;
}

// The length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  uint32_t min = 0;
  uint32_t code = 0;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, min = 0x80, code = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, min = 0x800, code = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, code = b0 & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = code << 6 | (b & 0x3Fu);
  }
  // The minimum refuses overlong forms: C0 80 has the shape of a two-byte sequence but decodes to
  // 0, below 0x80. Surrogates and codes past U+10FFFF are not valid UTF-8 either.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  // C1 controls (U+0080..U+009F) act on terminals as their 8-bit forms do.
  if (code >= 0x80 && code <= 0x9F) return 0;
  return n;
}

}  // namespace

std::string ShownCp437(std::string_view cp437) {
  std::string out;
  for (char ch : cp437) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) {
      AppendHex(out, b);
    } else {
      out += Cp437ToUtf8(std::string_view(&ch, 1));
    }
  }
  return out;
}

std::string ShownBytes(std::string_view bytes, std::size_t limit) {
  std::string out;
  const bool cut = bytes.size() > limit;
  if (cut) bytes = bytes.substr(0, limit);
  while (!bytes.empty()) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    const std::size_t n = Utf8SequenceLength(bytes);
    // Only one byte is given up at a time, so a good character right after a bad byte is still
    // found: FF 41 gives \xFFA.
    if (n == 0 || b < 0x20 || b == 0x7F) {
      AppendHex(out, b);
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  if (cut) out += "...";
  return out;
}

std::string JsonString(std::string_view text) {
  const std::string shown = ShownBytes(text);
  std::string out = "\"";
  for (char ch : shown) {
    // The backslash of an \xNN is doubled too: byte 1B stands as \\x1B in the literal and reads
    // back as \x1B.
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

}  // namespace sav
