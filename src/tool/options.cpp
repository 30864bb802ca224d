/*
 * Walks a command's arguments once, left to right: an option is looked up in the table and its
 * value handed to that entry's take callback, while other arguments collect in order. The first
 * failure ends the walk, with the callbacks of earlier options already run. Usage errors go out as
 * one line with exit status 2.
 */
#include "tool/options.h"

#include <cstdio>

namespace sav {

bool ParseOptions(const std::vector<std::string>& args,
                  std::span<const CommandOption> options_table, std::vector<std::string>& plain,
                  std::size_t max_plain, const char* plain_name, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      if (plain.size() >= max_plain) {
        error = max_plain == 0 ? "unexpected '" + a + "'"
                               : "more than one " + std::string(plain_name) + " given";
        return false;
      }
      plain.push_back(a);
      continue;
    }
    const CommandOption* option = nullptr;
    for (const CommandOption& s : options_table) {
      if (a == s.name) option = &s;
    }
    if (option == nullptr) {
      error = "unknown option '" + a + "'";
      return false;
    }
    std::string value;
    if (option->value != nullptr) {
      // An empty value names nothing (--sheet "" would write no sheet and say nothing).
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = a + " needs " + option->value;
        return false;
      }
      // The next argument is consumed whatever it starts with, so in "--start -5" the "-5" reaches
      // the callback as a value.
      value = args[++i];
    }
    if (!option->take(value, error)) return false;
  }
  return true;
}

int CommandUsageError(const char* command, const char* form, const std::string& why) {
  std::fprintf(stderr, "%s: %s (%s); 'saviloma-tool --help' lists the commands and options\n",
               command, why.c_str(), form);
  return 2;
}

}  // namespace sav
