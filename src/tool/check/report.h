// What check finds out about a demo: every scene with its times, and the findings. The
// findings (findings.h) fill it in, the reports (text, JSON, the contact sheet) show it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/scene_file.h"

namespace sav {

constexpr int kStatusPlays = 0;         // the show plays to its end
constexpr int kStatusStopsOrHangs = 1;  // a finding stops or hangs it
constexpr int kStatusUnreadable = 2;    // the scene file cannot be read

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
  std::string file;  // the file it is about, as shown (shown_text.h); empty when none
  std::string message;
  // A stretch of flashes (kind "flashes"): its start and end, and the most flashes, general
  // and red, that any one second of it holds; -1 and 0 for every other finding.
  int64_t start_tick = -1;
  int64_t end_tick = -1;
  int flash_rate = 0;
  int red_flash_rate = 0;
};

struct CheckedScene {
  SceneStep step;       // as the sequencer reads it
  std::string picture;  // the picture it shows, as shown (carried over for empty and stray scenes)
  int64_t start_tick = -1;  // virtual time of its start; -1 when the show never gets there
  int64_t end_tick = -1;    // -1 when it never ends or the show never gets there
  bool never_ends = false;
};

struct CheckReport {
  int status = 0;  // 0 plays to its end, 1 stops or hangs, 2 cannot be read
  std::filesystem::path demo_dir;
  std::string music;  // as shown (shown_text.h)
  std::vector<CheckedScene> scenes;
  std::optional<SceneStep> ending;  // the end or cut record, when the reading met one
  int64_t length_ticks = -1;        // the whole show, when it plays to its end
  std::vector<Finding> findings;
};

}  // namespace sav
