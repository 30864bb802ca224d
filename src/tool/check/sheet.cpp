#include "tool/check/sheet.h"

#include <cstdio>

#include "effects/effects.h"
#include "host/dos_files.h"
#include "output/png_file.h"
#include "output/staged_file.h"
#include "tool/check/contact_sheet.h"
#include "tool/check/timeline.h"

namespace sav {

std::vector<SheetShot> PlanSheetShots(const CheckReport& report) {
  std::vector<SheetShot> shots;
  for (std::size_t i = 0; i < report.scenes.size(); ++i) {
    const CheckedScene& s = report.scenes[i];
    const uint8_t effect = s.step.effect;
    if (s.start_tick < 0 || EffectName(effect) == nullptr) continue;  // nothing on the screen
    const int scene = static_cast<int>(i) + 1;
    shots.push_back({scene, s.start_tick, false});
    if (effect != kEffectStill && !s.never_ends && s.end_tick > s.start_tick) {
      shots.push_back({scene, s.start_tick + (s.end_tick - s.start_tick) / 2, true});
    }
  }
  return shots;
}

bool WriteContactSheet(const DemoFiles& demo, const CheckReport& report,
                       const std::filesystem::path& path, std::string* error) {
  const std::vector<SheetShot> shots = PlanSheetShots(report);
  std::vector<SheetCell> cells(shots.size());
  std::size_t next = 0;
  // The scan-outs come in time order and so do the shots (a middle lies before the next
  // start).
  PlayTimeline(demo, [&](const VgaState& vga, int64_t tick) {
    while (next < shots.size() && tick > shots[next].after_tick) {
      const SheetShot& shot = shots[next];
      const CheckedScene& s = report.scenes[static_cast<std::size_t>(shot.scene) - 1];
      if (s.end_tick < 0 || tick <= s.end_tick || s.never_ends) {
        cells[next].thumbnail = MakeThumbnail(vga.video.data(), vga.dac.data());
      }
      char time[32];
      std::snprintf(time, sizeof time, "%.2f s", TicksToSeconds(s.start_tick));
      cells[next].label = std::to_string(shot.scene) + " " + EffectName(s.step.effect) + " " +
                          time + (shot.middle ? " +mid" : "");
      ++next;
    }
  });
  const SheetImage image = ComposeContactSheet(cells);
  auto png = EncodeRgbPng(image.width, image.height, image.rgb.data(), error);
  return png && WriteFileAtomically(path, *png, error);
}

}  // namespace sav
