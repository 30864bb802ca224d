/*
 * Makes DOS names for a demo's files and keeps them apart. DemoFileName turns a source file's name
 * into an upper-case 8.3 name or says why it cannot; UniqueDemoName then numbers a name already in
 * use. The caller keeps the list of names in use and adds each result to it.
 */
#include "tool/make/names.h"

#include <algorithm>
#include <cstring>

#include "host/dos_files.h"
#include "tool/shown_text.h"

namespace sav {

namespace {

bool AllowedInDosName(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
  // strchr also finds the zero that ends its string, so a zero byte has to be ruled out first.
  return u != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Changes only a to z, whatever the locale.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
  return out;
}

}  // namespace

// The error is worded to follow "the name", which the caller puts before it. A name without a dot
// is used whole.
std::optional<std::string> DemoFileName(std::string_view file_name, std::string_view extension,
                                        std::string* error) {
  const std::string_view base = file_name.substr(0, file_name.find('.'));
  if (base.empty()) {
    *error = "has nothing before its first dot";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!AllowedInDosName(base[i])) {
      // A byte of a UTF-8 letter shows as the whole letter.
      std::size_t end = i + 1;
      while (end < base.size() && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) ++end;
      *error = "holds '" + ShownBytes(base.substr(i, end - i)) + "', which a DOS name cannot";
      return std::nullopt;
    }
  }
  return DosShortName(UpperCase(base) + std::string(extension));
}

std::string UniqueDemoName(const std::string& name, const std::vector<std::string>& taken) {
  auto is_taken = [&taken](const std::string& candidate) {
    const std::string upper = UpperCase(candidate);
    return std::any_of(taken.begin(), taken.end(),
                       [&upper](const std::string& t) { return UpperCase(t) == upper; });
  };
  if (!is_taken(name)) return name;
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  // Each n gives a different candidate and taken is finite, so the loop ends.
  for (int n = 1;; ++n) {
    const std::string tail = "~" + std::to_string(n);
    // The number takes its room from the base: HOLIDAY-.PCX becomes HOLIDA~1.PCX, and from ~10 on
    // five characters are left. The min keeps the subtraction from going below zero.
    const std::string candidate =
        base.substr(0, 8 - std::min<std::size_t>(tail.size(), 8)) + tail + extension;
    if (!is_taken(candidate)) return candidate;
  }
}

}  // namespace sav
