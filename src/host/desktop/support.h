// What the desktop host's files share: starting SDL, the environment, and the clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sav::desktop {

using Clock = std::chrono::steady_clock;

// Starts an SDL subsystem once for the rest of the process; false, with why, on failure.
bool StartSdl(uint32_t subsystem, std::string* error);
// True when the environment variable holds `value` (any case).
bool EnvIs(const char* name, const char* value);
// The SDL event type that wakes the window thread.
uint32_t WakeEventType();

// Sleeps until `deadline` on the monotonic clock.
void SleepUntil(Clock::time_point deadline);
// The first retrace instant strictly after `now`.
Clock::time_point NextRetrace(Clock::time_point origin, Clock::time_point now);
// Whole audio frames in `elapsed`, and the shortest time that holds `frames` of them.
int64_t FramesIn(Clock::duration elapsed);
std::chrono::nanoseconds TimeOfFrames(int64_t frames);

}  // namespace sav::desktop
