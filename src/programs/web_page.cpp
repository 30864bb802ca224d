// The page's entry points: the page writes the demo's files under /demo in the module's
// file system and starts the show; the show runs until it ends, giving the browser its turn
// at every wait, and its exit status is the promise's value.
#include <emscripten.h>

#include <filesystem>
#include <memory>

#include "driver/main.h"
#include "driver/sequencer.h"
#include "host/join_host.h"
#include "host/web/web_host.h"
#include "programs/web_timeline.h"

namespace {
std::unique_ptr<sav::WebHost> running;
sav::WebTiming last_timing;  // of the show that ended last
}  // namespace

extern "C" {

// `from_scene`: the scene to start at, from 1 (the Make view's preview); 1 plays the show
// from its start.
EMSCRIPTEN_KEEPALIVE int saviloma_run_show(int from_scene) {
  if (running != nullptr) return -1;  // one show at a time
  sav::InterruptSongMeasure();        // the show takes the sound system over
  running = std::make_unique<sav::WebHost>();
  last_timing = {};
  int status = 0;
  if (from_scene > 1) {
    // The show runs in virtual time, with nothing shown or heard, to the start of that scene,
    // and the page's host plays on from that very state, the music from the same sample.
    sav::JoinHostOptions options;
    options.real = running.get();
    sav::JoinHost join(std::move(options));
    sav::SetSceneObserver(sav::JoinAtScene(join, from_scene));
    status = sav::RunShow(join, std::filesystem::path("/demo"));
    sav::SetSceneObserver({});
  } else {
    status = sav::RunShow(*running, std::filesystem::path("/demo"));
  }
  last_timing = running->timing();
  running.reset();
  return status;
}

// ESC for the running show as soon as it owns the keyboard.
EMSCRIPTEN_KEEPALIVE void saviloma_stop_show() {
  if (running != nullptr) running->RequestStop();
}

// The running (or else the last) show's timing: scan-outs, dropped scan-outs, the latest
// scan-out after its retrace in ms, the retrace the picture on the canvas is from (counted from
// the switch to graphics mode, the first one 1, as in the virtual-time tool's dump), and how often
// the guest gave the browser its turn.
EMSCRIPTEN_KEEPALIVE double saviloma_timing(int which) {
  const sav::WebTiming& t = running != nullptr ? running->timing() : last_timing;
  switch (which) {
    case 0: return static_cast<double>(t.scanouts);
    case 1: return static_cast<double>(t.dropped);
    case 2: return t.max_late_ms;
    case 4: return static_cast<double>(t.wakeups);
    default: return static_cast<double>(t.last_retrace);
  }
}
}
