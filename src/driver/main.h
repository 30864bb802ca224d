// One run of the player, from the scene-file check to the credits, on any host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/dos_files.h"
#include "host/host.h"
#include "music/music.h"

namespace sav {

// Plays the demo in `demo_dir` on `host` and returns the exit status: 0 after the credits or
// ESC, 1 when the scene file is missing or bad, the sound system fails or the host cannot
// show the demo, and the DOS error number after a run-time failure.
int RunShow(Host& host, const std::filesystem::path& demo_dir);
// How a show ended, for a program that wants more than its status: the failure that ended it
// as the failure's own value, and the line the player wrote for it.
struct ShowEnd {
  int status = 0;
  bool aborted = false;                     // ESC
  std::optional<DosError> dos_error;        // a run-time error
  std::optional<MidasError> sound_error;    // a failure of the sound system
  std::optional<std::string> failure_line;  // CP437, as the console got it
};
// The same for a demo that may be a zip (see OpenDemo in host/zip_demo.h); `end`, when given,
// learns how the show ended.
int RunShow(Host& host, const DemoFiles& demo, ShowEnd* end = nullptr);

// The run-time error report the player writes for a failed file or memory operation.
std::string DescribeDosError(const DosError& e);

}  // namespace sav
