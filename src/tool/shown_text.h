// Text from a demo as the tool's reports show it: never a control character on a terminal,
// always valid UTF-8, so that a name cannot clear a screen, break a line or a JSON reader.
// What cannot be shown as it is appears as \xNN, its byte in hexadecimal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sav {

// A name as the demo gives it (code page 437, from SL.SEG): its letters in UTF-8, its control
// bytes (0x00..0x1F, 0x7F) as \xNN.
std::string ShownCp437(std::string_view cp437);

// Bytes as a file system or a user gave them (a name on disk, a script's text): valid UTF-8 as
// it is, but control characters (C0, DEL and C1) and every byte that is not part of valid
// UTF-8 as \xNN. At most `limit` bytes of the input are shown, then "...".
std::string ShownBytes(std::string_view bytes, std::size_t limit = std::string_view::npos);

// A JSON string literal (quotes included) of `text`, with its bytes passed through ShownBytes
// first, so the literal is valid UTF-8 whatever the bytes were.
std::string JsonString(std::string_view text);

}  // namespace sav
