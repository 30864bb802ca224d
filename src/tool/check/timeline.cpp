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

// What the observers share for one play.
struct TimelineWatch {
  const VirtualHost* host = nullptr;
  Timeline* timeline = nullptr;
  SceneWatch scene;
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
    w.scene.in_scene = false;
    return;
  }
  w.timeline->starts.push_back(w.host->ticks());
  w.scene.Begin(s.scene_number, w.host->ticks());
}

// Called at every scan-out: a song may also stand still on one row that leads to itself.
void WatchStillSong(TimelineWatch& w) {
  if (w.timeline->hung || !w.scene.StandsStill(w.host->ticks())) return;
  w.timeline->stood_still = true;
  GiveUpScene(w);
}

void WatchSongRow(TimelineWatch& w, uint16_t position, uint16_t row) {
  WatchClock(w);
  if (w.timeline->hung || !w.scene.SawRow(position, row, w.host->ticks())) return;
  w.timeline->seen_but_missed = w.scene.reached;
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
