// One run of the player, from the scene-file check to the credits, on any host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/dos_files.h"
#include "host/host.h"
#include "music/music.h"

namespace sav {

struct JoinState;  // host/join_host.h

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

// Where a show that does not begin at its start takes up: the start of a scene (counted from 1
// in the order the show runs them, as check counts them), or else the first wait at or after a
// virtual time.
struct ShowJoin {
  int scene = 0;
  int64_t tick = -1;
  // Called at the join, before `real` hears of it, with where the show stood.
  std::function<void(const JoinState&)> on_join;
};
// Plays the demo on `real` from that point: in virtual time up to it, nothing shown or heard,
// and on `real` from there on, from that very state (see JoinHost). On the way the song is
// unheard (SetSongHeard in music/sound_system.h), which spares mixing it, most of the way's
// cost; its sound comes in at the join's next tick. `joined` learns whether the show got there.
// (The render, which promises every sample from the join as a whole show has it, joins
// itself with the song heard all along.)
int RunShowFrom(Host& real, const DemoFiles& demo, const ShowJoin& from, ShowEnd* end,
                bool* joined);

// The run-time error report the player writes for a failed file or memory operation.
std::string DescribeDosError(const DosError& e);

}  // namespace sav
