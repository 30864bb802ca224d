#include "host/desktop/support.h"

#include <SDL2/SDL.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "host/desktop/desktop_host.h"
#include "host/retrace.h"

namespace sav::desktop {

namespace {

// SDL's subsystems are started from two threads (video on the UI thread, audio on the guest's),
// and SDL's init bookkeeping is not meant to be entered twice at once.
std::mutex sdl_init_mutex;

}  // namespace

// A subsystem, once up, stays up until the process ends: quitting it unloads the X11, OpenGL,
// D-Bus and sound libraries while they still hold memory they never give back (a sanitized
// build reports it as leaked), and a later show in the same process finds it ready.
bool StartSdl(uint32_t subsystem, std::string* error) {
  std::lock_guard lock(sdl_init_mutex);
  if (SDL_WasInit(subsystem) == subsystem) return true;
  // The host turns SIGINT and SIGTERM into ESC itself; SDL's own handlers would only post
  // SDL_QUIT, and only while a window is open.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(subsystem) == 0) return true;
  if (error != nullptr) *error = SDL_GetError();
  return false;
}

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && strcasecmp(v, value) == 0;
}

uint32_t WakeEventType() {
  static const uint32_t type = SDL_RegisterEvents(1);
  return type;
}

// std::this_thread::sleep_until sleeps relative to a time it read itself; an absolute sleep on
// the monotonic clock (which steady_clock reads) lands within the kernel's timer slack.
void SleepUntil(Clock::time_point deadline) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  if (since_epoch <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

Clock::time_point NextRetrace(Clock::time_point origin, Clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - origin);
  return origin + RetraceInstant(NextRetraceNumber(since));
}

int64_t FramesIn(Clock::duration elapsed) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns <= 0) return 0;
  return ns / 1'000'000'000 * kAudioRate + ns % 1'000'000'000 * kAudioRate / 1'000'000'000;
}

std::chrono::nanoseconds TimeOfFrames(int64_t frames) {
  if (frames <= 0) return std::chrono::nanoseconds{0};
  // The inverse of FramesIn, rounded up: FramesIn(TimeOfFrames(n)) == n.
  const int64_t whole = frames / kAudioRate;
  const int64_t rest = frames % kAudioRate;
  return std::chrono::nanoseconds{whole * 1'000'000'000 +
                                  (rest * 1'000'000'000 + kAudioRate - 1) / kAudioRate};
}

}  // namespace sav::desktop
