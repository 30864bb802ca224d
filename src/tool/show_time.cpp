/*
 * Turns the text of time options into seconds and ticks of the dot clock. ParseKeyList cuts its
 * list at the commas, hands what follows each '@' to ParseSeconds and puts the accepted time
 * through SecondsToTicks, so key times obey the same range as any other time.
 */
#include "tool/show_time.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sav {

bool ParseSeconds(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  seconds = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "2.5s" leaves end on the 's' and is
  // refused; "nan" and "inf" do parse but fail isfinite.
  return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(seconds) && seconds >= 0 &&
         seconds < kLongestShowSeconds;
}

int64_t SecondsToTicks(double seconds) {
  return static_cast<int64_t>(std::llround(seconds * static_cast<double>(kTicksPerSecond)));
}

int64_t LimitToTicks(double seconds) {
  return std::max<int64_t>(
      1, static_cast<int64_t>(std::ceil(seconds * static_cast<double>(kTicksPerSecond))));
}

std::optional<std::vector<ScriptedKey>> ParseKeyList(const std::string& list, std::string& error) {
  std::vector<ScriptedKey> keys;
  std::size_t start = 0;
  // The <= lets an empty last entry in to be refused: "" and "1@2," both fail for want of an '@'.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string entry = list.substr(start, comma - start);
    const std::size_t at = entry.find('@');
    double seconds = 0;
    if (at == std::string::npos || !ParseSeconds(entry.substr(at + 1), seconds)) {
      error = "bad key entry '" + entry + "' (expected BYTE@SECONDS)";
      return std::nullopt;
    }
    const std::string byte_text = entry.substr(0, at);
    char* end = nullptr;
    errno = 0;
    const unsigned long byte = std::strtoul(byte_text.c_str(), &end, 0);
    // strtoul accepts a minus sign and wraps the value, so the sign has a test of its own.
    if (byte_text.empty() || errno != 0 || *end != '\0' || byte > 255 || byte_text[0] == '-') {
      error = "bad key byte '" + byte_text + "' (0..255, decimal or 0x hex)";
      return std::nullopt;
    }
    keys.push_back({static_cast<uint8_t>(byte), SecondsToTicks(seconds)});
    start = comma + 1;
  }
  return keys;
}

}  // namespace sav
