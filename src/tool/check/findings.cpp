/*
 * Builds a demo's report in two passes over one shared CheckReport. The first reads the scene
 * file, lists its scenes and tries the files they name; the second plays the show and lays the
 * measured times over that list. Both passes append findings through the same Checker. The order
 * matters: the timeline is matched to the listed scenes by index, and flash stretches are matched
 * to scenes by the start times the timeline has filled in. The status comes last, from the
 * severities gathered on the way.
 */
#include "tool/check/findings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

#include "driver/main.h"
#include "driver/scene_file.h"
#include "effects/effects.h"
#include "formats/pcx_file.h"
#include "host/flashes.h"
#include "host/retrace.h"
#include "keyboard/keyboard.h"
#include "music/music.h"
#include "screen/pcx.h"
#include "tool/check/timeline.h"
#include "tool/scene_script.h"
#include "tool/shown_text.h"

namespace sav {

namespace {

// A 320x200 picture takes some 64 KB, at worst some 200 KB; a file beyond this is read only as
// far as the player's open, not measured.
constexpr std::uintmax_t kLargestPictureRead = std::uintmax_t{64} << 20;

// How the name found its file, when not byte for byte.
std::optional<std::string> MatchWarning(const Resolved& r) {
  const std::string found = "'" + ShownBytes(r.path.filename().string()) + "'";
  switch (r.match) {
    case NameMatch::kExact: return std::nullopt;
    case NameMatch::kIgnoringCase:
      return "found only without regard to letter case, as " + found +
             ": DOS finds it, a case-sensitive copy may not";
    case NameMatch::kCp437AsUtf8:
      return "found only as its code page 437 name in UTF-8, as " + found;
    case NameMatch::kDosShortName:
      return "found only through DOS's 8.3 cut of a longer name, as " + found;
  }
  // Reached only by a value outside the enumerators above; the switch has no default, so the
  // function still needs a return here.
  return std::nullopt;
}

// Gives the tail of a finding's kind: a picture found only by ignoring case is reported as
// "picture-name-case", and the module and scene file use the same tails. Callers ask only after
// MatchWarning has returned a text, so "exact" doesn't end up in a kind.
std::string MatchKind(NameMatch match) {
  switch (match) {
    case NameMatch::kExact: return "exact";
    case NameMatch::kIgnoringCase: return "case";
    case NameMatch::kCp437AsUtf8: return "cp437-utf8";
    case NameMatch::kDosShortName: return "short-name";
  }
  return "exact";
}

// Borrows the report instead of owning it, so it must not outlive the CheckReport that CheckDemo
// holds. The helpers below take it both to add findings and to reach the scene list.
struct Checker {
  CheckReport& report;

  // With a null step the finding keeps record and offset at -1, which is how findings about the
  // module or the whole scene file are marked. Scene 0 goes with findings that belong to no scene,
  // and a step may still be given with it, as for a cut record.
  void Add(std::string kind, Severity severity, const SceneStep* step, int scene, std::string file,
           std::string message) {
    Finding f{std::move(kind), severity, scene, -1, -1, std::move(file), std::move(message)};
    if (step != nullptr) {
      f.offset = static_cast<int>(step->offset);
      f.record = static_cast<int>(RecordOf(step->offset));
    }
    report.findings.push_back(std::move(f));
  }

  // The picture a scene loads: can it be opened, how was it found, what does the loader make
  // of it. Each picture is looked at once, at the first scene that loads it.
  void CheckPicture(const SceneStep& step, int scene) {
    const std::string file = ShownCp437(step.picture);
    const Resolved r = ResolveDemoName(step.picture);
    try {
      // An empty name is given the same error as a file that is not there, so both cases end in
      // the one handler below and differ only in the message's prefix.
      if (step.picture.empty()) throw DosError{kFileNotFound, step.picture, "open"};
      DosFile opened(step.picture);  // the player's own open, with its error numbers
    } catch (const DosError& e) {
      Add("picture-missing", Severity::kStops, &step, scene, file,
          std::string(step.picture.empty() ? "no name: " : "cannot be opened: ") +
              "the show stops here with \"" + ShownCp437(DescribeDosError(e)) + "\"");
      // Without an open file there is nothing to measure, so a missing picture yields this one
      // finding and no name, format or size warnings.
      return;
    }
    if (auto warning = MatchWarning(r)) {
      Add("picture-name-" + MatchKind(r.match), Severity::kWarning, &step, scene, file, *warning);
    }
    // No picture is larger than the limit: such a file is left alone.
    const auto bytes = ReadDemoFile(step.picture, kLargestPictureRead);
    // No contents means no finding: the open above has already succeeded, so this is not treated
    // as a missing picture.
    if (!bytes) return;
    // A file without a readable header skips only this format warning; its data is still measured
    // below.
    if (const std::optional<PcxFileHeader> header = ReadPcxHeader(*bytes)) {
      const bool pcx = header->manufacturer == kPcxZSoft;
      // The tests on size and depth are joined by "or", so a single mismatch is enough. A file
      // that isn't PCX is reported as that alone, because its other header fields would mean
      // nothing in the message.
      if (!pcx || PcxWidth(*header) != kScreenWidth || PcxHeight(*header) != kScreenHeight ||
          header->bits_per_pixel != kPcx256Bits || header->planes != kPcx256Planes) {
        Add("picture-format", Severity::kWarning, &step, scene, file,
            !pcx ? std::string("not a PCX picture: the loader decodes it anyway")
                 : "its header says " + std::to_string(PcxWidth(*header)) + "x" +
                       std::to_string(PcxHeight(*header)) + " at " +
                       std::to_string(header->bits_per_pixel) + " bits in " +
                       std::to_string(header->planes) +
                       " plane(s): the loader decodes it as 320x200 at 8 bits in one plane, "
                       "garbled");
      }
    }
    // Measured against the fixed screen size and not the header's, because the loader decodes each
    // picture as 320x200 whatever the header says. The bytes read can exceed the file's size,
    // which is what shows that the file is short.
    const PcxExtent extent = MeasurePcx(*bytes, kScreenWidth, kScreenHeight);
    if (extent.bytes_read > bytes->size()) {
      Add("picture-short", Severity::kWarning, &step, scene, file,
          "shorter than its data: " + std::to_string(bytes->size()) + " bytes where the loader " +
              "reads " + std::to_string(extent.bytes_read) +
              "; the rest reads as byte 26 (pixels of colour 26, palette components of 6)");
    }
    // Meaningful only inside the test that follows: for a picture that writes fewer pixels than
    // the screen holds, the unsigned result wraps to a huge number. With 64,000 screen bytes and
    // 64,010 pixels written, it is 10.
    const std::size_t excess = extent.pixels_written - kScreenBytes;
    if (extent.pixels_written > kScreenBytes) {
      Add("picture-spill", Severity::kWarning, &step, scene, file,
          "its runs cross line ends: " + std::to_string(excess) +
              " pixels more than 320x200 are written, shifting every later line" +
              (extent.pixels_written > kBufferSize ? " and wrapping over the top of the picture"
                                                   : ""));
    }
  }

  void CheckModule(const std::string& music) {
    const Resolved r = ResolveDemoName(music);
    // Only the name is judged here. A module that can't be found or loaded is left to the play of
    // the show, whose sound error AddModuleFailure turns into a finding.
    if (r.error == 0 && !music.empty()) {
      if (auto warning = MatchWarning(r)) {
        Add("module-name-" + MatchKind(r.match), Severity::kWarning, nullptr, 0, ShownCp437(music),
            *warning);
      }
    }
  }
};

// The sound system's failure becomes the module's finding, named by the failure itself.
void AddModuleFailure(Checker& c, const std::string& music, const MidasError& e,
                      const std::string& line) {
  std::string kind = "module-failure";
  switch (e.code) {
    case MidasErrorCode::kFileNotFound: kind = "module-missing"; break;
    case MidasErrorCode::kInvalidModule: kind = "module-invalid"; break;
    case MidasErrorCode::kUnexpectedEnd: kind = "module-truncated"; break;
    default: break;
  }
  c.Add(kind, Severity::kStops, nullptr, 0, ShownCp437(music),
        "the show stops before the first scene with \"" + line + "\"");
}

// The scene file as the player's start-up tests and reads it; nothing when it cannot.
std::optional<SceneFileData> ReadDemoSceneFile(Checker& c, const DemoFiles& demo) {
  const Resolved scene_file = ResolveDemoName("SL.SEG");
  std::error_code dir_error;
  // The directory test applies only to a demo that isn't a zip. The error_code overload answers
  // false for a path that can't be examined and doesn't throw, so that case also ends as a missing
  // scene file.
  if ((!demo.zip && !std::filesystem::is_directory(demo.path, dir_error)) ||
      !FileExists("SL.SEG")) {
    c.Add("scene-file-missing", Severity::kStops, nullptr, 0, "SL.SEG",
          "no scene file: the player stops with its not-found message");
    return std::nullopt;
  }
  SceneFileData data{};
  try {
    // The size is checked before the reading, so a file of the wrong length gets its own finding.
    // It is asked for inside the try block because a DosError from any of these calls must become
    // a finding and not leave the check.
    const uint32_t size = FileSizeOf("SL.SEG");
    if (size != kSceneFileSize) {
      c.Add("scene-file-size", Severity::kStops, nullptr, 0, "SL.SEG",
            std::to_string(size) + " bytes, not 630: the player stops with its bad-file message");
      return std::nullopt;
    }
    ReadSceneFile();  // the player's own reading, with its error numbers
    data = SceneData();
  } catch (const DosError& e) {
    c.Add("scene-file-unreadable", Severity::kStops, nullptr, 0, "SL.SEG",
          "the player stops with \"" + ShownCp437(DescribeDosError(e)) + "\"");
    return std::nullopt;
  }
  if (auto warning = MatchWarning(scene_file)) {
    c.Add("scene-file-name-" + MatchKind(scene_file.match), Severity::kWarning, nullptr, 0,
          "SL.SEG", *warning);
  }
  return data;
}

// The scenes in order, what each one loads and what the reading meets on the way.
void ListScenes(Checker& c, const SceneReading& reading) {
  CheckReport& report = c.report;
  std::set<std::string> pictures_seen;
  // Carries the last picture's name forward, so that scenes without a picture record of their own
  // are listed with the picture still in force.
  std::string picture;
  int scene = 0;
  for (const SceneStep& step : reading.steps) {
    if (!step.IsScene()) {
      report.ending = step;
      if (step.kind == SceneStepKind::kCut) {
        c.Add("record-cut", Severity::kWarning, &step, 0, "SL.SEG",
              "a record cut by the end of the file: the show ends here as at an end record");
      }
      break;
    }
    // Counted before use, so scene numbers start at 1 and scene n is stored at index n - 1 of
    // report.scenes.
    ++scene;
    if (step.kind == SceneStepKind::kPicture) {
      picture = step.picture;
      // The set holds the raw names, and insert reports true only the first time, so a picture
      // shown in scenes 2 and 5 is examined and reported once, under scene 2.
      if (pictures_seen.insert(step.picture).second) c.CheckPicture(step, scene);
    }
    if (step.kind == SceneStepKind::kStray) {
      c.Add("stray-command", Severity::kWarning, &step, scene, "SL.SEG",
            "command " + std::to_string(step.command) +
                " is one byte: a scene of the last effect again, and the next command is read "
                "from the very next byte");
    }
    // Only a picture record sets the effect; the scenes that repeat it pass at once too.
    if (step.kind == SceneStepKind::kPicture && EffectName(step.effect) == nullptr) {
      c.Add("effect-none", Severity::kWarning, &step, scene, "SL.SEG",
            "effect " + std::to_string(step.effect) +
                " does nothing: the scene passes at once on a black screen, and the next one "
                "waits for a song position one higher");
    }
    // Stray commands and scenes with an unknown effect are listed too. Leaving any out would shift
    // the later indexes, and ApplyTimeline would give those scenes the wrong times.
    report.scenes.push_back(CheckedScene{step, ShownCp437(picture)});
  }
  if (reading.ran_out) {
    c.Add("no-end-record", Severity::kWarning, nullptr, 0, "SL.SEG",
          "no end record: the show ends when the reading runs out at byte 630");
  }
}

// The order of the tests decides the wording: the time limit comes first and names no position,
// then the more specific causes, and the last line covers whatever hang remains.
std::string NeverEndsMessage(const Timeline& timeline, uint8_t scene_number) {
  const std::string number = std::to_string(scene_number);
  const std::string hangs = ": the show would hang here until ESC";
  if (timeline.time_limit) return "still running after six hours: the show would hang here";
  if (timeline.stood_still) return "the song stands still before position " + number + hangs;
  if (timeline.seen_but_missed) {
    return "the song plays position " + number + ", but the scene has not seen it there in " +
           std::to_string(kRoundsBeforeGivingUp) + " rounds of the song" + hangs;
  }
  return "waits for song position " + number + ", which the song never plays from here" + hangs;
}

// Both tick counts are converted before dividing, since an integer division would lose the
// milliseconds that the text prints.
std::string GaveUpMessage(const Timeline& timeline) {
  char text[160];
  std::snprintf(text, sizeof text,
                "the check gave up after %.0f s of its own time, at %.3f s of the show: what "
                "follows is not known",
                timeline.budget_seconds,
                static_cast<double>(timeline.hang_tick) / static_cast<double>(kTicksPerSecond));
  return text;
}

// Each scene's start and end from the play of the show, and what stopped or hung it.
void ApplyTimeline(Checker& c, const SceneReading& reading, const Timeline& timeline) {
  CheckReport& report = c.report;
  // Entry i of the starts belongs to scene i of the report. Scenes the show didn't reach have no
  // entry and keep their times at -1.
  for (std::size_t i = 0; i < timeline.starts.size() && i < report.scenes.size(); ++i) {
    CheckedScene& s = report.scenes[i];
    s.start_tick = timeline.starts[i];
    const bool last = i + 1 == timeline.starts.size();
    if (!last) {
      // A scene ends where the next begins: with starts 0, 500 and 900, the first two end at 500
      // and 900, and only the third goes through the cases below.
      s.end_tick = timeline.starts[i + 1];
    } else if (timeline.end_record_tick >= 0) {
      // Tested before the hang and budget cases, so a last scene that reached the end record gets
      // its end time and no finding. In those two cases end_tick stays -1.
      s.end_tick = timeline.end_record_tick;
    } else if (timeline.out_of_budget) {
      c.Add("check-gave-up", Severity::kHangs, &s.step, static_cast<int>(i) + 1,
            ShownCp437(reading.music), GaveUpMessage(timeline));
    } else if (timeline.hung || timeline.time_limit) {
      s.never_ends = true;
      c.Add("scene-never-ends", Severity::kHangs, &s.step, static_cast<int>(i) + 1,
            ShownCp437(reading.music), NeverEndsMessage(timeline, s.step.scene_number));
    } else {
      s.end_tick = timeline.final_tick;  // the reading ran out, or the show stopped here
    }
  }
  if (timeline.end.status != 0) {
    const std::string text = ShownCp437(timeline.end.failure_line.value_or(""));
    const bool picture_failed =
        std::any_of(report.findings.begin(), report.findings.end(),
                    [](const Finding& f) { return f.kind == "picture-missing"; });
    // The module is blamed only if the sound failed before any scene started and not while
    // closing. Later sound errors go to the general case below.
    if (timeline.end.sound_error && !timeline.end.sound_error->during_close &&
        timeline.starts.empty()) {
      // A picture-missing finding already quotes the error the show stops with, so the general
      // show-failure is added only when there is none.
      AddModuleFailure(c, reading.music, *timeline.end.sound_error, text);
    } else if (!picture_failed) {
      // Anything else is reported as the player said it.
      c.Add("show-failure", Severity::kStops, nullptr, 0, "",
            "the show stops with \"" + text + "\"");
    }
  } else if (timeline.out_of_budget && timeline.starts.empty()) {
    // With no scene started, the loop above had nothing to attach this to, so it is reported here
    // without a scene.
    c.Add("check-gave-up", Severity::kHangs, nullptr, 0, "", GaveUpMessage(timeline));
  } else if (!timeline.hung && !timeline.time_limit && !timeline.out_of_budget &&
             timeline.starts.size() == report.scenes.size()) {
    // The length is set only when the play ended without an error, hang or limit and started as
    // many scenes as were listed; otherwise it stays -1.
    report.length_ticks = timeline.final_tick;
  }
}

// Names only the counts above three: 5 and 4 give "5 flashes and 4 red flashes in one second",
// while 2 and 4 give "4 red flashes in one second".
std::string FlashWords(int general, int red) {
  std::string words;
  if (general > 3) words = std::to_string(general) + " flashes";
  if (red > 3) words += (words.empty() ? "" : " and ") + std::to_string(red) + " red flashes";
  return words + " in one second";
}

// Each hazardous stretch of flashes is a warning: the show plays, but a viewer with
// photosensitive epilepsy should know. The scene is the one on the screen when it begins.
void AddFlashFindings(Checker& c, const std::vector<FlashStretch>& stretches) {
  CheckReport& report = c.report;
  for (const FlashStretch& stretch : stretches) {
    int scene = 0;
    const SceneStep* step = nullptr;
    // Runs through without a break, so the last scene that started at or before the stretch wins.
    // With starts 0, 700 and 1400, a stretch from tick 900 belongs to scene 2. Unreached scenes,
    // at -1, are skipped.
    for (std::size_t i = 0; i < report.scenes.size(); ++i) {
      const CheckedScene& s = report.scenes[i];
      if (s.start_tick >= 0 && s.start_tick <= stretch.start_tick) {
        scene = static_cast<int>(i) + 1;
        step = &s.step;
      }
    }
    char when[96];
    std::snprintf(when, sizeof when, "from %.2f s to %.2f s", TicksToSeconds(stretch.start_tick),
                  TicksToSeconds(stretch.end_tick));
    c.Add("flashes", Severity::kWarning, step, scene, "",
          std::string("the screen flashes ") + when + ", up to " +
              FlashWords(stretch.general_peak, stretch.red_peak) +
              " (more than three can trigger seizures in people with photosensitive epilepsy); "
              "saviloma --gentle plays it without them");
    // Add has no parameters for ticks and rates, so they are filled into the finding it has just
    // appended. The reference must not be used after another Add, which may move the vector's
    // storage.
    Finding& f = report.findings.back();
    f.start_tick = stretch.start_tick;
    f.end_tick = stretch.end_tick;
    f.flash_rate = stretch.general_peak;
    f.red_flash_rate = stretch.red_peak;
  }
}

}  // namespace

CheckReport CheckDemo(const DemoFiles& demo, double budget_seconds) {
  CheckReport report;
  report.demo_dir = demo.path;
  Checker c{report};
  // Must come before the lookups below, which pass bare names and no demo.
  SetDemoFiles(demo);
  // The loaders poll ESC; a show played before in this process may have left it pressed.
  ResetKeyboard();
  // Without scene data there is nothing to list or play, so the report goes back with the single
  // stopping finding and the unreadable status.
  const std::optional<SceneFileData> data = ReadDemoSceneFile(c, demo);
  if (!data) {
    report.status = kStatusUnreadable;
    return report;
  }
  const SceneReading reading = ReadScenes(*data);
  report.music = ShownCp437(reading.music);
  c.CheckModule(reading.music);
  ListScenes(c, reading);
  TimelinePlay play;
  play.budget_seconds = budget_seconds;
  FlashAnalyser flashes;
  ApplyTimeline(c, reading,
                PlayTimeline(
                    demo,
                    [&flashes](const VgaState& vga, int64_t tick) {
                      // The analyser is fed while the show plays, so its stretches are complete
                      // only once PlayTimeline has returned.
                      flashes.Add(vga.video.data(), vga.dac.data(), tick);
                    },
                    play));
  AddFlashFindings(c, flashes.Stretches());

  bool stops = false;
  // Warnings alone leave the status at "plays". A check that gave up counts as a hang here,
  // because its finding has that severity.
  for (const Finding& f : report.findings) stops |= f.severity != Severity::kWarning;
  report.status = stops ? kStatusStopsOrHangs : kStatusPlays;
  return report;
}

}  // namespace sav
