// One run of the player, from the scene-file check to the credits, on any host.
#pragma once

#include <filesystem>
#include <string>

#include "host/dos_files.h"
#include "host/host.h"

namespace sav {

// Plays the demo in `demo_dir` on `host` and returns the exit status: 0 after the credits or
// ESC, 1 when the scene file is missing or bad, the sound system fails or the host cannot
// show the demo, and the DOS error number after a run-time failure.
int RunShow(Host& host, const std::filesystem::path& demo_dir);
// The same for a demo that may be a zip (see OpenDemo in host/zip_demo.h).
int RunShow(Host& host, const DemoFiles& demo);

// The run-time error report the player writes for a failed file or memory operation.
std::string DescribeDosError(const DosError& e);

}  // namespace sav
