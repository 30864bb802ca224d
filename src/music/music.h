// Music control: the S3M module that plays during the show and is its clock.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "music/player_status.h"

namespace sav {

// The sound system's failures, each with the message it reports (MidasErrorText).
enum class MidasErrorCode {
  kFileNotFound,      // "File does not exist"
  kUnableToOpen,      // "Unable to open file"
  kUnableToRead,      // "Unable to read file"
  kInvalidModule,     // "Invalid module file"
  kUnexpectedEnd,     // "Unexpected end of file"
  kOutOfMemory,       // "Out of conventional memory"
  kNotInitialized,    // "Sound system not initialized"
  kInvalidHandle,     // "Invalid module handle"
  kAudioCloseFailed,  // the host could not close its audio: the host's own message
};
const char* MidasErrorText(MidasErrorCode code);

// A failure of the sound system. The show's entry closes the sound system, switches to text
// mode and writes "MIDAS Error: " + message (or, for a failed close, the
// "FATAL MIDAS uninitialization failure: " line).
struct MidasError {
  MidasErrorCode code;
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
