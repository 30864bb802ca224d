#include "tool/check/sheet.h"

#include <array>
#include <cstdio>

#include "effects/effects.h"
#include "host/dos_files.h"
#include "host/retrace.h"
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

namespace {

// A shot waits this long past its planned time for a frame that shows the picture.
constexpr int64_t kLongestWaitForPicture = 2 * kTicksPerSecond;

// True when every pixel of the scan-out has one colour: a strobe's flash, the black before a
// fade. Such a frame shows nothing of the scene's picture.
bool ShowsOneColour(const VgaState& vga) {
  const auto colour = [&vga](uint8_t index) {
    const uint8_t* e = vga.dac.data() + 3 * std::size_t{index};
    return (e[0] & 0x3F) << 12 | (e[1] & 0x3F) << 6 | (e[2] & 0x3F);
  };
  const int first = colour(vga.video[0]);
  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < kScreenBytes; ++i) {
    const uint8_t index = vga.video[i];
    if (seen[index]) continue;
    seen[index] = true;
    if (colour(index) != first) return false;
  }
  return true;
}

std::string Label(const CheckedScene& s, int scene, int64_t tick, bool middle) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", TicksToSeconds(tick));
  return std::to_string(scene) + " " + EffectName(s.step.effect) + " " + time +
         (middle ? " +mid" : "");
}

}  // namespace

std::vector<SheetCell> TakeSheetCells(const DemoFiles& demo, const CheckReport& report) {
  const std::vector<SheetShot> shots = PlanSheetShots(report);
  std::vector<SheetCell> cells(shots.size());
  std::size_t next = 0;
  // A frame of one colour kept for the shot in waiting, taken when no better one comes.
  int64_t fallback_tick = -1;
  // The scan-outs come in time order and so do the shots (a middle lies before the next
  // start). Each shot is the first frame after its time that shows the picture, labelled with
  // that frame's own time.
  PlayTimeline(demo, [&](const VgaState& vga, int64_t tick) {
    while (next < shots.size() && tick > shots[next].after_tick) {
      const SheetShot& shot = shots[next];
      const CheckedScene& s = report.scenes[static_cast<std::size_t>(shot.scene) - 1];
      SheetCell& cell = cells[next];
      const bool in_scene = s.end_tick < 0 || tick <= s.end_tick || s.never_ends;
      if (in_scene && ShowsOneColour(vga) && tick - shot.after_tick < kLongestWaitForPicture) {
        if (fallback_tick < 0) {
          cell.thumbnail = MakeThumbnail(vga.video.data(), vga.dac.data());
          fallback_tick = tick;
        }
        return;  // the next scan-out may show the picture
      }
      if (in_scene) {
        cell.thumbnail = MakeThumbnail(vga.video.data(), vga.dac.data());
        cell.label = Label(s, shot.scene, tick, shot.middle);
      } else {
        cell.label =
            Label(s, shot.scene, fallback_tick >= 0 ? fallback_tick : shot.after_tick, shot.middle);
      }
      fallback_tick = -1;
      ++next;
    }
  });
  return cells;
}

bool WriteContactSheet(const DemoFiles& demo, const CheckReport& report,
                       const std::filesystem::path& path, std::string* error) {
  const SheetImage image = ComposeContactSheet(TakeSheetCells(demo, report));
  auto png = EncodeRgbPng(image.width, image.height, image.rgb.data(), error);
  return png && WriteFileAtomically(path, *png, error);
}

}  // namespace sav
