// The page's entry points: the page writes the demo's files under /demo in the module's
// file system and starts the show; the show runs until it ends, giving the browser its turn
// at every wait, and its exit status is the promise's value. Before a demo opened to play, the
// page asks for its flashes, found by playing it once in virtual time.
#include <emscripten.h>

#include <filesystem>
#include <memory>

#include "driver/main.h"
#include "host/retrace.h"
#include "host/web/web_host.h"
#include "programs/web_timeline.h"
#include "tool/flash_scan.h"

namespace {
std::unique_ptr<sav::WebHost> running;
sav::WebTiming last_timing;  // of the show that ended last
sav::FlashScan last_scan;    // of the demo looked at last
}  // namespace

extern "C" {

// `from_scene`: the scene to start at, from 1 (the Make view's preview); 1 plays the show
// from its start. `gentle`: the canvas shows what the gentle filter presents.
EMSCRIPTEN_KEEPALIVE int saviloma_run_show(int from_scene, int gentle) {
  if (running != nullptr) return -1;  // one show at a time
  sav::InterruptSongMeasure();        // the show takes the sound system over
  running = std::make_unique<sav::WebHost>();
  running->SetGentle(gentle != 0);
  last_timing = {};
  int status = 0;
  if (from_scene > 1) {
    // The show runs in virtual time, with nothing shown or heard, to the start of that scene,
    // and the page's host plays on from that very state.
    sav::ShowJoin from;
    from.scene = from_scene;
    status = sav::RunShowFrom(*running, sav::DemoFiles{std::filesystem::path("/demo"), nullptr},
                              from, nullptr, nullptr);
  } else {
    status = sav::RunShow(*running, std::filesystem::path("/demo"));
  }
  last_timing = running->timing();
  running.reset();
  return status;
}

// Gentle play switched on or off during the running show.
EMSCRIPTEN_KEEPALIVE void saviloma_set_gentle(int gentle) {
  if (running != nullptr) running->SetGentle(gentle != 0);
}

// The hazardous stretches of the demo under /demo: the show played in virtual time with
// nothing shown or heard, for at most `budget_seconds` of the browser's time, all at once on
// the page's thread (no show runs meanwhile). Their number, or -1 while a show runs; each
// one's times come from saviloma_flash_stretch.
EMSCRIPTEN_KEEPALIVE int saviloma_scan_flashes(double budget_seconds) {
  if (running != nullptr) return -1;
  sav::InterruptSongMeasure();
  last_scan = sav::ScanShowForFlashes(sav::DemoFiles{std::filesystem::path("/demo"), nullptr},
                                      budget_seconds);
  return static_cast<int>(last_scan.stretches.size());
}

// Of the last scan's stretch `index`: its start and end in seconds of show time (0, 1), the
// most general and red flashes a second within it holds (2, 3). Index -1: whether the scan
// looked at the whole show (1) or gave up at its budget (0).
EMSCRIPTEN_KEEPALIVE double saviloma_flash_stretch(int index, int which) {
  if (index < 0) return last_scan.complete ? 1 : 0;
  if (static_cast<std::size_t>(index) >= last_scan.stretches.size()) return -1;
  const sav::FlashStretch& s = last_scan.stretches[static_cast<std::size_t>(index)];
  switch (which) {
    case 0: return sav::TicksToSeconds(s.start_tick);
    case 1: return sav::TicksToSeconds(s.end_tick);
    case 2: return s.general_peak;
    default: return s.red_peak;
  }
}

// ESC for the running show as soon as it owns the keyboard.
EMSCRIPTEN_KEEPALIVE void saviloma_stop_show() {
  if (running != nullptr) running->RequestStop();
}

// The running (or else the last) show's timing: scan-outs, dropped scan-outs, the latest
// scan-out after its retrace in ms, the retrace the picture on the canvas is from (counted from
// the switch to graphics mode, the first one 1, as in the virtual-time tool's dump), how often
// the guest gave the browser its turn, and the scan-outs the gentle filter held back.
EMSCRIPTEN_KEEPALIVE double saviloma_timing(int which) {
  const sav::WebTiming& t = running != nullptr ? running->timing() : last_timing;
  switch (which) {
    case 0: return static_cast<double>(t.scanouts);
    case 1: return static_cast<double>(t.dropped);
    case 2: return t.max_late_ms;
    case 4: return static_cast<double>(t.wakeups);
    case 5: return static_cast<double>(t.held);
    default: return static_cast<double>(t.last_retrace);
  }
}
}
