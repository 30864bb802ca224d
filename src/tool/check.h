// saviloma-tool check: what a demo will do, found without watching it. The scene file is read
// as the sequencer reads it, the pictures and the module are tried by the player's own loaders,
// and the timeline comes from playing the whole show on the virtual-time host with nothing
// captured, a scene being given up once the song has come round without reaching its number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tool/scene_script.h"

namespace sav {

enum class Severity {
  kStops,    // the show ends there with an error
  kHangs,    // the show never gets past that scene by itself
  kWarning,  // the show plays, but perhaps not as meant, or not on another machine
};

struct Finding {
  std::string kind;  // a stable name: "picture-missing", "scene-never-ends", ...
  Severity severity;
  int scene = 0;     // the scene's place in the show from 1; 0 when about no scene
  int record = -1;   // the record its bytes start in; -1 when none
  int offset = -1;   // byte offset in SL.SEG; -1 when none
  std::string file;  // the file it is about (UTF-8); empty when none
  std::string message;
};

struct CheckedScene {
  SceneStep step;           // as the sequencer reads it
  std::string picture;      // the picture it shows (carried over for empty and stray scenes)
  int64_t start_tick = -1;  // virtual time of its start; -1 when the show never gets there
  int64_t end_tick = -1;    // -1 when it never ends or the show never gets there
  bool never_ends = false;
};

struct CheckReport {
  int status = 0;  // 0 plays to its end, 1 stops or hangs, 2 cannot be read
  std::filesystem::path demo_dir;
  std::string music;  // UTF-8
  std::vector<CheckedScene> scenes;
  std::optional<SceneStep> ending;  // the end or cut record, when the reading met one
  int64_t length_ticks = -1;        // the whole show, when it plays to its end
  std::vector<Finding> findings;
};

CheckReport CheckDemo(const std::filesystem::path& demo_dir);

// One finding a line, after the scenes and their times.
std::string FormatCheckText(const CheckReport& report);
// The same as one JSON object (docs/check.schema.json).
std::string FormatCheckJson(const CheckReport& report);

// The frames of the contact sheet: for each scene that shows something, the first scan-out
// after its start, and for the moving effects the first after the middle of the scene.
struct SheetShot {
  int scene;           // from 1
  int64_t after_tick;  // the shot is the first scan-out later than this
  bool middle;
};
std::vector<SheetShot> PlanSheetShots(const CheckReport& report);
// Plays the show once more in virtual time and writes the sheet of those frames as a PNG.
bool WriteContactSheet(const CheckReport& report, const std::filesystem::path& path,
                       std::string* error);

struct CheckOptions {
  std::string demo_dir = ".";
  bool json = false;
  std::string sheet;  // a PNG contact sheet to write; empty: none
};
// The arguments after "check"; nullopt and `error` on a usage error.
std::optional<CheckOptions> ParseCheckArguments(const std::vector<std::string>& args,
                                                std::string& error);
// Prints the report and returns its status (1 also when the sheet cannot be written).
int RunCheck(const CheckOptions& options);

}  // namespace sav
