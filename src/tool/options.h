// The command line of every tool command, read one way: options from a table, each a flag or
// an option with one value, and the plain arguments (the demo, say) in order.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sav {

struct CommandOption {
  const char* name;   // "--json"
  const char* value;  // what the value is ("a file name"); null for a flag
  // Takes the value (empty for a flag). False, with why in `error`, when it will not do.
  std::function<bool(const std::string& value, std::string& error)> take;
};

// Reads `args` by `options_table`. Plain arguments (not starting with '-', or "-" alone) go to
// `plain`, at most `max_plain` of them (`plain_name` says what one is, for the error: "demo").
// False, with one line in `error`, on an unknown option, a missing or empty value, a value an
// option refuses or too many plain arguments.
bool ParseOptions(const std::vector<std::string>& args,
                  std::span<const CommandOption> options_table, std::vector<std::string>& plain,
                  std::size_t max_plain, const char* plain_name, std::string& error);

// A command's usage error: one line, "COMMAND: WHY (FORM); 'saviloma-tool --help' lists the
// commands and options", on standard error. Returns the status of a usage error, 2.
int CommandUsageError(const char* command, const char* form, const std::string& why);

}  // namespace sav
