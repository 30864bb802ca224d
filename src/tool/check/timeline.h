// check's timeline: the show played on the virtual-time host with nothing captured, watched
// through the sequencer and the song, so that each scene's start and end are the player's own.
// A scene is given up (the show ended as by ESC) once the song has come round without reaching
// its number, or stands still.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "driver/main.h"
#include "host/dos_files.h"
#include "host/host.h"
#include "host/retrace.h"

namespace sav {

// A song that has come round this often with its scene's position in it, and the scene still
// has not seen it, is taken not to let it see it ever: a row wait the patterns never reach
// does that. (An effect that polls seldom, like the strobe, may see a short position only in
// some later round; sixteen give it room.)
constexpr int kRoundsBeforeGivingUp = 16;
// No show a person would sit through is longer; past it the timeline is not followed.
constexpr int64_t kLongestShowTicks = int64_t{6} * 3600 * kTicksPerSecond;

// The most one play of the show may take on the clock: a show of many hours of heavy effects
// would otherwise take a long while to follow. Past it the play is given up where it stands.
constexpr double kCheckBudgetSeconds = 60;

// The longest an S3M row can last is about 5.3 minutes (speed 255 at tempo 32, held 16 times
// by a pattern delay); a song that starts no new row for longer stands still for good.
constexpr int64_t kSongStandsStillTicks = int64_t{10} * 60 * kTicksPerSecond;

// check's watch of the scene under way: once the song has come round (plays a row it played in
// this scene already) without playing the scene's number, it never will. A song that did play
// it, but the scene missed it (a row wait the patterns never reach), is given up after
// kRoundsBeforeGivingUp rounds; one that starts no new row at all stands still.
struct SceneWatch {
  bool in_scene = false;
  uint16_t target = 0;   // the song position that ends the scene
  bool reached = false;  // the song has played it
  int rounds = 0;
  std::unordered_set<uint32_t> visited;
  int64_t last_row_tick = 0;

  void Begin(uint16_t scene_number, int64_t tick) {
    in_scene = true;
    target = scene_number;
    reached = false;
    rounds = 0;
    visited.clear();
    last_row_tick = tick;
  }
  // A row the song reached at `tick`; true when the scene is to be given up.
  bool SawRow(uint16_t position, uint16_t row, int64_t tick) {
    if (!in_scene) return false;
    last_row_tick = tick;
    if (position == target) reached = true;
    if (visited.insert(uint32_t{position} << 16 | row).second) return false;
    // The song has come round: from here on it plays only rows it has played in this scene.
    if (reached && ++rounds < kRoundsBeforeGivingUp) {
      visited.clear();
      return false;
    }
    return true;
  }
  bool StandsStill(int64_t tick) const {
    return in_scene && tick - last_row_tick >= kSongStandsStillTicks;
  }
};

struct TimelinePlay {
  // The song as the show mixes it. The timeline needs only the song's timing, which is the
  // same unmixed (every sample emptied, see SetSongMixing) at a small part of the cost.
  bool mixed = false;
  double budget_seconds = kCheckBudgetSeconds;
  int64_t max_ticks = kLongestShowTicks;  // the budget in show time
};

struct Timeline {
  std::vector<int64_t> starts;  // one per scene begun, in order
  int64_t end_record_tick = -1;
  int64_t final_tick = 0;
  ShowEnd end;  // the status, and the failure that ended the show
  bool hung = false;
  bool seen_but_missed = false;  // the song played the scene's position; the scene missed it
  bool stood_still = false;      // the song started no new row at all
  int64_t hang_tick = -1;
  bool time_limit = false;
  bool out_of_budget = false;  // given up when the play had taken budget_seconds on the clock
  double budget_seconds = 0;
};

// Plays the show; `on_scanout`, when given, sees every scan-out with its tick (the contact
// sheet takes its pictures so).
Timeline PlayTimeline(const DemoFiles& demo,
                      const std::function<void(const VgaState&, int64_t)>& on_scanout,
                      const TimelinePlay& play = {});

}  // namespace sav
