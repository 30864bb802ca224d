#include "tool/flash_scan.h"

#include <chrono>
#include <cstdio>

#include "driver/main.h"
#include "host/virtual_host.h"
#include "keyboard/keyboard.h"
#include "music/sound_system.h"

namespace sav {

namespace {

using Clock = std::chrono::steady_clock;

// The virtual host asks at every wait whether to stop; a plain function, so the deadline of
// the one scan running is kept here.
Clock::time_point scan_deadline;
bool scan_over_budget = false;

bool ScanOverBudget() {
  if (Clock::now() >= scan_deadline) scan_over_budget = true;
  return scan_over_budget;
}

}  // namespace

FlashScan ScanShowForFlashes(const DemoFiles& demo, double budget_seconds) {
  FlashAnalyser analyser;
  // The player's words are not for this play: they come when the show plays for real.
  std::FILE* console = std::fopen("/dev/null", "w");
  {
    VirtualHostOptions options;
    options.console_out = console != nullptr ? console : stderr;
    options.on_scanout = [&analyser](const VgaState& vga, int64_t tick) {
      analyser.Add(vga.video.data(), vga.dac.data(), tick);
    };
    scan_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(budget_seconds));
    scan_over_budget = false;
    options.stop_requested = ScanOverBudget;
    VirtualHost host(std::move(options));
    // Nobody hears this play, and the song's timing is all it needs of the song: unmixed, the
    // rows come at the same frames for a small part of the cost.
    SetSongMixing(false);
    RunShow(host, demo);
    SetSongMixing(true);
  }
  ResetKeyboard();  // the escape that ended a scan over budget is not left pressed
  if (console != nullptr) std::fclose(console);
  return FlashScan{analyser.Stretches(), !scan_over_budget};
}

}  // namespace sav
