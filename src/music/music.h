// Music control: the S3M module that plays during the show and is its clock.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "music/player_status.h"

namespace sav {

// A failure of the sound system. The show's entry closes the sound system, switches to text
// mode and writes "MIDAS Error: " + message (or, for a failed close, the
// "FATAL MIDAS uninitialization failure: " line).
struct MidasError {
  std::string message;
  bool during_close = false;
};

// The sound system's set-up and tear-down, as the start-up and shut-down call them.
void SoundSetDefaults();
void SoundInit(Host& host);
void SoundClose();  // does nothing before SoundInit; throws MidasError{..., true} on failure

void StartMusic(const std::string& music_name);  // throws MidasError
void StopMusic();                                // does nothing before a module is loaded
PlayerStatus QueryStatus();

// Back to the state at program start (no module, sound system not initialised), for a second
// show in the same process.
void ResetMusic();

}  // namespace sav
