// The sound system: the narrow set of operations the music control uses (set defaults,
// initialise, load, play, status, stop, free, close), implemented over libopenmpt. The module
// is rendered in the host's audio thread, which stands where the sound card's timer interrupt
// stood; the song position and row it reaches are published for the guest to poll without
// waiting.
//
// Every failure throws MidasError (music/music.h).
#pragma once

#include <cstdint>
#include <functional>

#include "host/host.h"
#include "music/player_status.h"

namespace sav {

struct SoundModule;  // a loaded module; owned by the sound system
using ModuleHandle = SoundModule*;

// The status record of the playing module (PlayerStatus): the two fields the player reads.

// Every setting to its default: mixing at 44,100 Hz stereo, rendering in chunks of at most
// 88 frames (2 ms), after each of which the song status is published.
void SoundSystemSetDefaults();

// Opens the host's audio: from now on the host pulls frames (silence while nothing plays).
// Does nothing when already initialised.
void SoundSystemInit(Host& host);

// Loads the S3M module a demo name gives (resolved inside the demo directory; the name ends
// at its first zero byte). As much of the file is read as its header's parts reach (never
// past what a parapointer can address), and checked, before the library sees it.
ModuleHandle SoundSystemLoadModule(const char* name);

// Plays the module from order 0 row 0, looping forever, from the present audio frame on.
// `extra_channels` is accepted for the player's sake; the module plays on its own channels.
void SoundSystemPlayModule(ModuleHandle module, int extra_channels);

// Refreshes the status record from what the listener has heard so far and returns it. Never
// waits; all zero while nothing plays.
const PlayerStatus& SoundSystemStatus();

// The song stops advancing; there is no status afterwards. Unknown handles are ignored.
void SoundSystemStopModule(ModuleHandle module);
// Releases the module (stopping it first if it plays). Unknown handles are ignored.
void SoundSystemFreeModule(ModuleHandle module);

// Stops the audio and frees every module still loaded. Does nothing before SoundSystemInit.
// A failure of the host to close its audio throws MidasError{..., during_close = true}, and the
// rest of the close is not attempted.
void SoundSystemClose();

// Sees every row the song reaches, in S3M's playing order, as it is rendered (on the thread
// that renders: the guest's own in virtual time). The checker watches it for a song that has
// come round; an empty observer (the default) watches nothing.
using SongRowObserver = std::function<void(uint16_t position, uint16_t row)>;
void SetSongRowObserver(SongRowObserver observer);

// Whether the modules loaded from here on are mixed (the default). The checker needs the
// song's timing and not its sound: unmixed, every instrument's sample is emptied before the
// library loads the module (EmptySamples) and the mix is mono, which costs a small part of
// the mixing; every command still plays, so the position and row change at the very frames
// they do when mixed, and what is rendered is silence. (Muting the channels would not do: the
// library, as Scream Tracker, skips the commands of a muted channel, jumps and breaks too.)
void SetSongMixing(bool mixed);

// Whether the song is heard (the default). Unheard, as on a join's way to its scene, every
// channel of the playing song is at volume zero, which the library moves on through its
// samples without mixing them: every command plays, so the position and row change at the very
// frames they do when heard, and every sample stands where it would; and the library mixes
// in mono, its output silence. That spares most of the cost of rendering the song. Heard
// again, the channels have their volumes back from the next tick on, ramping in as at a note's
// start, so the frames up to the second tick differ from a song heard all along and from there
// on they are the same. A song that sets channel volumes itself (M, N) is heard throughout,
// since a slide would start from the zero.
void SetSongHeard(bool heard);

// Forgets everything (the audio is assumed closed, or its host gone): for starting a second
// show in the same process after one that ended in any way.
void ResetSoundSystem();

}  // namespace sav
