// The page's way to check's timeline. check plays the whole show in virtual time (about a
// second for a long demo natively), which is too slow to repeat after every edit in the page.
// Here the song is played once per module, by the guest's own sound system, and every change
// of the status the player polls is kept to the audio frame; the timeline of any scene file
// over that module is then the sequencer and the effects' waits and polls stepped through in
// virtual time against that record, with check's own watch for scenes that never end. The
// web build links this in place of src/tool/check/timeline.cpp, so check's findings
// (findings.cpp) are the same code on both sides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/dos_files.h"
#include "music/music.h"
#include "music/player_status.h"

namespace sav {

// From `frame` (audio frames since the song started) until the next change, a poll of the
// song's status reads `point`.
struct SongChange {
  int64_t frame = 0;
  PlayerStatus point;
};

struct MeasuredSong {
  std::filesystem::path demo;         // the demo the module is in
  std::string music;                  // the scene file's name for it
  uint64_t fingerprint = 0;           // of the module file's bytes
  std::optional<MidasError> failure;  // the sound system's failure to load it
  std::vector<SongChange> changes;    // from {0, {0, 0}} on, each exact to the frame
  int64_t known_frames = 0;           // the status is known up to this frame
  // Where the song first comes back to a row it has played: the length of one play of it;
  // -1 when it does not within known_frames.
  int64_t round_frame = -1;
};

// Measuring the module `music` of the demo files set (SetDemoFiles), a slice at a time so that
// the page stays responsive: Begin starts (or keeps a finished measurement of the same file),
// Continue works for about `budget_ms` and says whether the song is measured.
void BeginSongMeasure(const std::string& music);
bool ContinueSongMeasure(double budget_ms);
// The finished measurement, or nullptr.
const MeasuredSong* MeasuredSongNow();
// A show is about to use the sound system: a measurement under way starts over next time.
void InterruptSongMeasure();

}  // namespace sav
