// Show times as the tool's options give them: seconds of virtual time, the --max-seconds limit
// and the --keys list. Nothing here needs the capture's libraries, so the web build's node
// render reads its options with the very same code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/virtual_host.h"

namespace sav {

// The longest a show's time may be given as: far past any show, small enough that its ticks
// stay exact.
constexpr double kLongestShowSeconds = 1e7;

// A number of seconds, 0 or more and below kLongestShowSeconds; false for anything else.
bool ParseSeconds(const std::string& text, double& seconds);
// The nearest tick of the dot clock.
int64_t SecondsToTicks(double seconds);
// A limit is reached at the first wait at or after it: rounded up to a whole tick, and never
// to tick 0, which would mean no limit at all.
int64_t LimitToTicks(double seconds);
// Parses "BYTE@SECONDS,..." (BYTE decimal or 0x hex). On error nullopt, and why in `error`.
std::optional<std::vector<ScriptedKey>> ParseKeyList(const std::string& list, std::string& error);

}  // namespace sav
