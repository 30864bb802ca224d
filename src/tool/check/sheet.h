// check's contact sheet: a thumbnail of each scene's first frame (and one from the middle of
// the moving ones), labelled with its number, effect and time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dos_files.h"
#include "tool/check/contact_sheet.h"
#include "tool/check/report.h"

namespace sav {

// The frames of the contact sheet: for each scene that shows something, the first scan-out
// after its start, and for the moving effects the first after the middle of the scene.
struct SheetShot {
  int scene;           // from 1
  int64_t after_tick;  // the shot is the first scan-out later than this
  bool middle;
};
std::vector<SheetShot> PlanSheetShots(const CheckReport& report);
// Plays the show (`demo`, which `report` is about) once more in virtual time and takes the
// cells of those shots: for each, the first frame after its time that shows the picture (not
// one of a single colour, as a strobe's flash or the black before a fade, unless nothing else
// comes within two seconds), labelled with the number, the effect and that frame's own time.
std::vector<SheetCell> TakeSheetCells(const DemoFiles& demo, const CheckReport& report);
// Plays the show (`demo`, which `report` is about) once more in virtual time and writes the
// sheet of those frames as a PNG.
bool WriteContactSheet(const DemoFiles& demo, const CheckReport& report,
                       const std::filesystem::path& path, std::string* error);

}  // namespace sav
