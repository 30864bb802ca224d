#include "tool/check/timeline.h"

#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "driver/sequencer.h"
#include "host/virtual_host.h"
#include "keyboard/keyboard.h"
#include "music/sound_system.h"

namespace sav {

namespace {

// The longest an S3M row can last is about 5.3 minutes (speed 255 at tempo 32, held 16 times
// by a pattern delay); a song that starts no new row for longer stands still for good.
constexpr int64_t kSongStandsStillTicks = int64_t{10} * 60 * kTicksPerSecond;

// What the observers share for one play.
struct TimelineWatch {
  const VirtualHost* host = nullptr;
  Timeline* timeline = nullptr;
  bool in_scene = false;
  uint16_t target = 0;
  bool reached = false;
  int rounds = 0;
  std::unordered_set<uint32_t> visited;
  int64_t last_row_tick = 0;
  std::chrono::steady_clock::time_point deadline;
  unsigned clock_calls = 0;
};

// Called at every scan-out and every row: the clock is read at the first call and every 256th.
void WatchClock(TimelineWatch& w) {
  if (w.timeline->out_of_budget || w.timeline->hung || w.clock_calls++ % 256 != 0) return;
  if (std::chrono::steady_clock::now() < w.deadline) return;
  w.timeline->out_of_budget = true;
  w.timeline->hang_tick = w.host->ticks();
  PressEsc(KeyboardHandler);
}
// Gives the scene up: the show ends by its ESC path at the next poll.
void GiveUpScene(TimelineWatch& w) {
  w.timeline->hung = true;
  w.timeline->hang_tick = w.host->ticks();
  PressEsc(KeyboardHandler);
}

void WatchScene(TimelineWatch& w, const SequencerState& s) {
  if (s.end_reached) {
    w.timeline->end_record_tick = w.host->ticks();
    w.in_scene = false;
    return;
  }
  w.timeline->starts.push_back(w.host->ticks());
  w.in_scene = true;
  w.target = s.scene_number;
  w.reached = false;
  w.rounds = 0;
  w.visited.clear();
  w.last_row_tick = w.host->ticks();
}

// Called at every scan-out: a song may also stand still on one row that leads to itself.
void WatchStillSong(TimelineWatch& w) {
  if (!w.in_scene || w.timeline->hung) return;
  if (w.host->ticks() - w.last_row_tick < kSongStandsStillTicks) return;
  w.timeline->stood_still = true;
  GiveUpScene(w);
}

void WatchSongRow(TimelineWatch& w, uint16_t position, uint16_t row) {
  WatchClock(w);
  if (!w.in_scene || w.timeline->hung) return;
  w.last_row_tick = w.host->ticks();
  if (position == w.target) w.reached = true;
  if (w.visited.insert(uint32_t{position} << 16 | row).second) return;
  // The song has come round: from here on it plays only rows it has played in this scene.
  if (w.reached && ++w.rounds < kRoundsBeforeGivingUp) {
    w.visited.clear();
    return;
  }
  w.timeline->seen_but_missed = w.reached;
  GiveUpScene(w);
}

// The observers, and the song's mixing, are the one play's they are set for, and no other's.
struct ObserversInstalled {
  ObserversInstalled(TimelineWatch& w, bool mixed) {
    SetSceneObserver([&w](const SequencerState& s) { WatchScene(w, s); });
    SetSongRowObserver([&w](uint16_t position, uint16_t row) { WatchSongRow(w, position, row); });
    SetSongMixing(mixed);
  }
  ~ObserversInstalled() {
    SetSceneObserver({});
    SetSongRowObserver({});
    SetSongMixing(true);
  }
  ObserversInstalled(const ObserversInstalled&) = delete;
  ObserversInstalled& operator=(const ObserversInstalled&) = delete;
};

}  // namespace

Timeline PlayTimeline(const DemoFiles& demo,
                      const std::function<void(const VgaState&, int64_t)>& on_scanout,
                      const TimelinePlay& play) {
  Timeline timeline;
  timeline.budget_seconds = play.budget_seconds;
  // What the player writes is not check's to show: its failures come back as values.
  std::FILE* console = std::fopen("/dev/null", "w");
  {
    TimelineWatch watch;
    watch.timeline = &timeline;
    watch.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(play.budget_seconds));
    VirtualHostOptions options;
    options.console_out = console != nullptr ? console : stderr;
    options.max_ticks = play.max_ticks;
    options.on_time_limit = [&timeline] { timeline.time_limit = true; };
    options.on_scanout = [&](const VgaState& vga, int64_t tick) {
      WatchStillSong(watch);
      WatchClock(watch);
      if (on_scanout) on_scanout(vga, tick);
    };
    VirtualHost host(std::move(options));
    watch.host = &host;
    ObserversInstalled installed(watch, play.mixed);
    RunShow(host, demo, &timeline.end);
    timeline.final_tick = host.ticks();
  }
  ResetKeyboard();  // the escape that gave up a hanging scene is not left pressed
  if (console != nullptr) std::fclose(console);
  return timeline;
}

}  // namespace sav
