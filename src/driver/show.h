// One run of the player, from the scene-file check to the credits, on any host.
#pragma once

#include <filesystem>

#include "host/host.h"

namespace sav {

// Plays the demo in `demo_dir` on `host` and returns the exit status: 0 after the credits or
// ESC, 1 when the scene file is missing or bad, the sound system fails or the host cannot
// show the demo, and the DOS error number after a run-time failure.
int RunShow(Host& host, const std::filesystem::path& demo_dir);

}  // namespace sav
