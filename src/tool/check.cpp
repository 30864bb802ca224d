#include "tool/check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_set>

#include "driver/main.h"
#include "driver/scene_file.h"
#include "driver/sequencer.h"
#include "effects/effects.h"
#include "formats/pcx_file.h"
#include "host/console.h"
#include "host/dos_files.h"
#include "host/virtual_host.h"
#include "keyboard/keyboard.h"
#include "music/sound_system.h"
#include "output/png_file.h"
#include "output/staged_file.h"
#include "screen/pcx.h"
#include "tool/contact_sheet.h"
#include "tool/options.h"

namespace sav {

namespace {

constexpr int kStatusPlays = 0;
constexpr int kStatusStopsOrHangs = 1;
constexpr int kStatusUnreadable = 2;

// A song that has come round this often with its scene's position in it, and the scene still
// has not seen it, is taken not to let it see it ever: a row wait the patterns never reach
// does that. (An effect that polls seldom, like the strobe, may see a short position only in
// some later round; sixteen give it room.)
constexpr int kRoundsBeforeGivingUp = 16;
// The longest an S3M row can last is about 5.3 minutes (speed 255 at tempo 32, held 16 times
// by a pattern delay); a song that starts no new row for longer stands still for good.
constexpr int64_t kSongStandsStillTicks = int64_t{10} * 60 * kTicksPerSecond;
// A 320x200 picture takes some 64 KB, at worst some 200 KB; a file beyond this is read only as
// far as the player's open, not measured.
constexpr std::uintmax_t kLargestPictureRead = std::uintmax_t{64} << 20;
// No show a person would sit through is longer; past it the timeline is not followed.
constexpr int64_t kLongestShowTicks = int64_t{6} * 3600 * kTicksPerSecond;

double Seconds(int64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
}

// ---------------------------------------------------------------------------------------------
// The timeline: the show played on the virtual-time host, watched through the sequencer and
// the song.

struct Timeline {
  std::vector<int64_t> starts;  // one per scene begun, in order
  int64_t end_record_tick = -1;
  int64_t final_tick = 0;
  int status = 0;
  std::string console;  // what the player wrote (UTF-8)
  bool hung = false;
  bool seen_but_missed = false;  // the song played the scene's position; the scene missed it
  bool stood_still = false;      // the song started no new row at all
  int64_t hang_tick = -1;
  bool time_limit = false;
};

// What the observers share; they are plain functions, so it lives here for one run.
struct TimelineWatch {
  VirtualHost* host = nullptr;
  Timeline* timeline = nullptr;
  bool in_scene = false;
  uint16_t target = 0;
  bool reached = false;
  int rounds = 0;
  std::unordered_set<uint32_t> visited;
  int64_t last_row_tick = 0;
};
TimelineWatch* watch = nullptr;

// Gives the scene up: the show ends by its ESC path at the next poll.
void GiveUpScene(TimelineWatch& w) {
  w.timeline->hung = true;
  w.timeline->hang_tick = w.host->ticks();
  PressEsc(KeyboardHandler);
}

void WatchScene(const SequencerState& s) {
  TimelineWatch& w = *watch;
  if (s.end_reached) {
    w.timeline->end_record_tick = w.host->ticks();
    w.in_scene = false;
    return;
  }
  w.timeline->starts.push_back(w.host->ticks());
  w.in_scene = true;
  w.target = s.scene_number;
  w.reached = false;
  w.rounds = 0;
  w.visited.clear();
  w.last_row_tick = w.host->ticks();
}

// Called at every scan-out: a song may also stand still on one row that leads to itself.
void WatchStillSong() {
  TimelineWatch& w = *watch;
  if (!w.in_scene || w.timeline->hung) return;
  if (w.host->ticks() - w.last_row_tick < kSongStandsStillTicks) return;
  w.timeline->stood_still = true;
  GiveUpScene(w);
}

void WatchSongRow(uint16_t position, uint16_t row) {
  TimelineWatch& w = *watch;
  if (!w.in_scene || w.timeline->hung) return;
  w.last_row_tick = w.host->ticks();
  if (position == w.target) w.reached = true;
  if (w.visited.insert(uint32_t{position} << 16 | row).second) return;
  // The song has come round: from here on it plays only rows it has played in this scene.
  if (w.reached && ++w.rounds < kRoundsBeforeGivingUp) {
    w.visited.clear();
    return;
  }
  w.timeline->seen_but_missed = w.reached;
  GiveUpScene(w);
}

struct ObserversInstalled {
  ObserversInstalled() {
    SetSceneObserver(WatchScene);
    SetSongRowObserver(WatchSongRow);
  }
  ~ObserversInstalled() {
    SetSceneObserver(nullptr);
    SetSongRowObserver(nullptr);
    watch = nullptr;
  }
};

// Also used for the contact sheet, which plays the show again with its scan-outs.
Timeline PlayTimeline(const std::filesystem::path& dir,
                      const std::function<void(const VgaState&, int64_t)>& on_scanout) {
  Timeline timeline;
  char* text = nullptr;
  std::size_t text_size = 0;
  std::FILE* console = open_memstream(&text, &text_size);
  {
    VirtualHostOptions options;
    options.console_out = console != nullptr ? console : stderr;
    options.max_ticks = kLongestShowTicks;
    options.on_time_limit = [&timeline] { timeline.time_limit = true; };
    options.on_scanout = [&](const VgaState& vga, int64_t tick) {
      WatchStillSong();
      if (on_scanout) on_scanout(vga, tick);
    };
    VirtualHost host(std::move(options));
    TimelineWatch state;
    state.host = &host;
    state.timeline = &timeline;
    watch = &state;
    ObserversInstalled installed;
    timeline.status = RunShow(host, dir);
    timeline.final_tick = host.ticks();
  }
  ResetKeyboard();  // the escape that gave up a hanging scene is not left pressed
  if (console != nullptr) {
    std::fclose(console);
    timeline.console.assign(text, text_size);
    std::free(text);
  }
  return timeline;
}

// ---------------------------------------------------------------------------------------------
// Findings about files.

// A demo's name as a report shows it: its code page 437 letters in UTF-8, and its control
// bytes (a line feed in a name field is possible) as \xNN, so that a finding stays on its line.
std::string Utf8(std::string_view cp437) {
  std::string out;
  for (char ch : cp437) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    } else {
      out += Cp437ToUtf8(std::string_view(&ch, 1));
    }
  }
  return out;
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// How the name found its file, when not byte for byte.
std::optional<std::string> MatchWarning(const Resolved& r) {
  const std::string found = Quoted(r.path.filename().string());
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
  return std::nullopt;
}

std::string MatchKind(NameMatch match) {
  switch (match) {
    case NameMatch::kExact: return "exact";
    case NameMatch::kIgnoringCase: return "case";
    case NameMatch::kCp437AsUtf8: return "cp437-utf8";
    case NameMatch::kDosShortName: return "short-name";
  }
  return "exact";
}

struct Checker {
  CheckReport& report;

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
    const std::string file = Utf8(step.picture);
    const Resolved r = ResolveDemoName(step.picture);
    try {
      if (step.picture.empty()) throw DosError{kFileNotFound, step.picture, "open"};
      DosFile opened(step.picture);  // the player's own open, with its error numbers
    } catch (const DosError& e) {
      Add("picture-missing", Severity::kStops, &step, scene, file,
          std::string(step.picture.empty() ? "no name: " : "cannot be opened: ") +
              "the show stops here with \"" + Utf8(DescribeDosError(e)) + "\"");
      return;
    }
    if (auto warning = MatchWarning(r)) {
      Add("picture-name-" + MatchKind(r.match), Severity::kWarning, &step, scene, file, *warning);
    }
    // No picture is larger than the limit: such a file is left alone.
    const auto bytes = ReadDemoFile(step.picture, kLargestPictureRead);
    if (!bytes) return;
    if (const std::optional<PcxFileHeader> header = ReadPcxHeader(*bytes)) {
      const bool pcx = header->manufacturer == kPcxZSoft;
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
    const PcxExtent extent = MeasurePcx(*bytes, kScreenWidth, kScreenHeight);
    if (extent.bytes_read > bytes->size()) {
      Add("picture-short", Severity::kWarning, &step, scene, file,
          "shorter than its data: " + std::to_string(bytes->size()) + " bytes where the loader " +
              "reads " + std::to_string(extent.bytes_read) +
              "; the rest reads as byte 26 (pixels of colour 26, palette components of 6)");
    }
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
    if (r.error == 0 && !music.empty()) {
      if (auto warning = MatchWarning(r)) {
        Add("module-name-" + MatchKind(r.match), Severity::kWarning, nullptr, 0, Utf8(music),
            *warning);
      }
    }
  }
};

// What the player wrote after its wait message, on one line (the console's text is UTF-8
// already; a name in it may hold a line feed).
std::string FailureText(const std::string& console) {
  const std::string wait = "Odota... laskee...\n";
  std::string text = console.rfind(wait, 0) == 0 ? console.substr(wait.size()) : console;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  for (char ch : text) {
    if (ch == '\n') {
      out += "\\x0A";
    } else {
      out += ch;
    }
  }
  return out;
}

// The sound system's failure line, as the player wrote it, becomes the module's finding.
void AddModuleFailure(Checker& c, const std::string& music, const std::string& line) {
  const std::string midas = "MIDAS Error: ";
  std::string kind = "module-failure";
  if (line == midas + "File does not exist") kind = "module-missing";
  if (line == midas + "Invalid module file") kind = "module-invalid";
  if (line == midas + "Unexpected end of file") kind = "module-truncated";
  c.Add(kind, Severity::kStops, nullptr, 0, Utf8(music),
        "the show stops before the first scene with \"" + line + "\"");
}

// The scene file as the player's start-up tests and reads it; nothing when it cannot.
std::optional<SceneFileData> ReadDemoSceneFile(Checker& c, const std::filesystem::path& demo_dir) {
  const Resolved scene_file = ResolveDemoName("SL.SEG");
  std::error_code dir_error;
  if (!std::filesystem::is_directory(demo_dir, dir_error) || !FileExists("SL.SEG")) {
    c.Add("scene-file-missing", Severity::kStops, nullptr, 0, "SL.SEG",
          "no scene file: the player stops with its not-found message");
    return std::nullopt;
  }
  SceneFileData data{};
  try {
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
          "the player stops with \"" + Utf8(DescribeDosError(e)) + "\"");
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
    ++scene;
    if (step.kind == SceneStepKind::kPicture) {
      picture = step.picture;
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
    report.scenes.push_back(CheckedScene{step, Utf8(picture)});
  }
  if (reading.ran_out) {
    c.Add("no-end-record", Severity::kWarning, nullptr, 0, "SL.SEG",
          "no end record: the show ends when the reading runs out at byte 630");
  }
}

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

// Each scene's start and end from the play of the show, and what stopped or hung it.
void ApplyTimeline(Checker& c, const SceneReading& reading, const Timeline& timeline) {
  CheckReport& report = c.report;
  for (std::size_t i = 0; i < timeline.starts.size() && i < report.scenes.size(); ++i) {
    CheckedScene& s = report.scenes[i];
    s.start_tick = timeline.starts[i];
    const bool last = i + 1 == timeline.starts.size();
    if (!last) {
      s.end_tick = timeline.starts[i + 1];
    } else if (timeline.end_record_tick >= 0) {
      s.end_tick = timeline.end_record_tick;
    } else if (timeline.hung || timeline.time_limit) {
      s.never_ends = true;
      c.Add("scene-never-ends", Severity::kHangs, &s.step, static_cast<int>(i) + 1,
            Utf8(reading.music), NeverEndsMessage(timeline, s.step.scene_number));
    } else {
      s.end_tick = timeline.final_tick;  // the reading ran out, or the show stopped here
    }
  }
  if (timeline.status != 0) {
    const std::string text = FailureText(timeline.console);
    const bool picture_failed =
        std::any_of(report.findings.begin(), report.findings.end(),
                    [](const Finding& f) { return f.kind == "picture-missing"; });
    if (text.rfind("MIDAS Error: ", 0) == 0 && timeline.starts.empty()) {
      AddModuleFailure(c, reading.music, text);
    } else if (!picture_failed) {
      // Anything else is reported as the player said it.
      c.Add("show-failure", Severity::kStops, nullptr, 0, "",
            "the show stops with \"" + text + "\"");
    }
  } else if (!timeline.hung && !timeline.time_limit &&
             timeline.starts.size() == report.scenes.size()) {
    report.length_ticks = timeline.final_tick;
  }
}

}  // namespace

CheckReport CheckDemo(const std::filesystem::path& demo_dir) {
  CheckReport report;
  report.demo_dir = demo_dir;
  Checker c{report};
  SetDemoDirectory(demo_dir);
  // The loaders poll ESC; a show played before in this process may have left it pressed.
  ResetKeyboard();
  const std::optional<SceneFileData> data = ReadDemoSceneFile(c, demo_dir);
  if (!data) {
    report.status = kStatusUnreadable;
    return report;
  }
  const SceneReading reading = ReadScenes(*data);
  report.music = Utf8(reading.music);
  c.CheckModule(reading.music);
  ListScenes(c, reading);
  ApplyTimeline(c, reading, PlayTimeline(demo_dir, {}));

  bool stops = false;
  for (const Finding& f : report.findings) stops |= f.severity != Severity::kWarning;
  report.status = stops ? kStatusStopsOrHangs : kStatusPlays;
  return report;
}

// ---------------------------------------------------------------------------------------------
// Reports.

namespace {

const char* SeverityWord(Severity s) {
  switch (s) {
    case Severity::kStops: return "stops";
    case Severity::kHangs: return "hangs";
    case Severity::kWarning: return "warning";
  }
  return "warning";
}

const char* KindWord(SceneStepKind kind) {
  switch (kind) {
    case SceneStepKind::kPicture: return "picture";
    case SceneStepKind::kEmpty: return "empty";
    case SceneStepKind::kStray: return "stray";
    case SceneStepKind::kEnd: return "end";
    case SceneStepKind::kCut: return "cut";
    case SceneStepKind::kRanOut: return "ran-out";  // never a step of a reading
  }
  return "stray";
}

std::string EffectText(uint8_t effect) {
  const char* name = EffectName(effect);
  return name != nullptr ? name : "effect " + std::to_string(effect);
}

std::string Time(int64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", Seconds(ticks));
  return text;
}

std::string Where(const Finding& f) {
  std::string where;
  if (f.scene > 0) where = "scene " + std::to_string(f.scene);
  if (f.offset >= 0) {
    where += (where.empty() ? "" : ", ") + std::string("record ") + std::to_string(f.record) +
             ", byte " + std::to_string(f.offset);
  }
  return where;
}

}  // namespace

std::string FormatCheckText(const CheckReport& report) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  if (report.status != kStatusUnreadable) {
    line("music " + report.music);
    for (std::size_t i = 0; i < report.scenes.size(); ++i) {
      const CheckedScene& s = report.scenes[i];
      char head[96];
      std::snprintf(head, sizeof head, "scene %3zu  record %2zu  byte %3zu  ", i + 1,
                    RecordOf(s.step.offset), s.step.offset);
      std::string what;
      switch (s.step.kind) {
        case SceneStepKind::kPicture:
          what = "picture " + s.picture + " " + EffectText(s.step.effect);
          break;
        case SceneStepKind::kEmpty: what = "empty: " + EffectText(s.step.effect) + " again"; break;
        default:
          what = "command " + std::to_string(s.step.command) + ": " + EffectText(s.step.effect) +
                 " again";
          break;
      }
      if (s.step.scene_number != i + 1)
        what += " (scene number " + std::to_string(s.step.scene_number) + ")";
      std::string when;
      if (s.start_tick < 0) {
        when = "not reached";
      } else {
        when = Time(s.start_tick) + " to " +
               (s.never_ends      ? std::string("never ends")
                : s.end_tick >= 0 ? Time(s.end_tick)
                                  : "?");
      }
      std::string text = head + what;
      if (text.size() < 64) text.resize(64, ' ');
      text += "  ";
      line(text + when);
    }
    if (report.ending) {
      char head[96];
      std::snprintf(head, sizeof head, "%-9s  record %2zu  byte %3zu",
                    report.ending->kind == SceneStepKind::kEnd ? "end" : "cut",
                    RecordOf(report.ending->offset), report.ending->offset);
      line(head);
    }
    line(report.length_ticks >= 0 ? "length " + Time(report.length_ticks)
                                  : "the show does not play to its end");
  }
  for (const Finding& f : report.findings) {
    std::string text = f.file.empty() ? "" : f.file + ": ";
    const std::string where = Where(f);
    if (!where.empty()) text += where + ": ";
    line(text + SeverityWord(f.severity) + ": " + f.message);
  }
  if (report.findings.empty()) line("no findings");
  return out;
}

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonSeconds(int64_t ticks) {
  if (ticks < 0) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", Seconds(ticks));
  return text;
}

std::string JsonOrNull(int value) {
  return value < 0 ? "null" : std::to_string(value);
}

}  // namespace

std::string FormatCheckJson(const CheckReport& report) {
  std::string out = "{\n  \"schema\": \"saviloma-check/1\",\n";
  out += "  \"demo\": " + JsonString(report.demo_dir.string()) + ",\n";
  out += "  \"status\": " + std::to_string(report.status) + ",\n";
  const bool readable = report.status != kStatusUnreadable;
  out += "  \"music\": " + (readable ? JsonString(report.music) : "null") + ",\n";
  out += "  \"scenes\": [";
  for (std::size_t i = 0; i < report.scenes.size(); ++i) {
    const CheckedScene& s = report.scenes[i];
    const char* effect = EffectName(s.step.effect);
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"scene\": " + std::to_string(i + 1) +
           ", \"number\": " + std::to_string(s.step.scene_number) +
           ", \"record\": " + std::to_string(RecordOf(s.step.offset)) +
           ", \"offset\": " + std::to_string(s.step.offset) +
           ", \"command\": " + std::to_string(s.step.command) + ", \"kind\": \"" +
           KindWord(s.step.kind) + "\", \"picture\": " + JsonString(s.picture) +
           ", \"effect\": " + std::to_string(s.step.effect) +
           ", \"effect_name\": " + (effect != nullptr ? JsonString(effect) : "null") +
           ", \"start\": " + JsonSeconds(s.start_tick) +
           ", \"end\": " + JsonSeconds(s.never_ends ? -1 : s.end_tick) +
           ", \"never_ends\": " + (s.never_ends ? "true" : "false") + "}";
  }
  out += report.scenes.empty() ? "],\n" : "\n  ],\n";
  if (report.ending) {
    out += "  \"ending\": {\"kind\": \"" + std::string(KindWord(report.ending->kind)) +
           "\", \"record\": " + std::to_string(RecordOf(report.ending->offset)) +
           ", \"offset\": " + std::to_string(report.ending->offset) + "},\n";
  } else {
    out += "  \"ending\": null,\n";
  }
  out += "  \"length\": " + JsonSeconds(report.length_ticks) + ",\n";
  out += "  \"findings\": [";
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& f = report.findings[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"kind\": " + JsonString(f.kind) + ", \"severity\": \"" +
           SeverityWord(f.severity) + "\", \"scene\": " + JsonOrNull(f.scene > 0 ? f.scene : -1) +
           ", \"record\": " + JsonOrNull(f.record) + ", \"offset\": " + JsonOrNull(f.offset) +
           ", \"file\": " + (f.file.empty() ? "null" : JsonString(f.file)) +
           ", \"message\": " + JsonString(f.message) + "}";
  }
  out += report.findings.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::optional<CheckOptions> ParseCheckArguments(const std::vector<std::string>& args,
                                                std::string& error) {
  CheckOptions options;
  const OptionSpec specs[] = {
      {"--json", nullptr,
       [&](const std::string&, std::string&) {
         options.json = true;
         return true;
       }},
      {"--sheet", "a file name",
       [&](const std::string& v, std::string&) {
         options.sheet = v;
         return true;
       }},
  };
  std::vector<std::string> plain;
  if (!ParseOptions(args, specs, plain, 1, "demo directory", error)) return std::nullopt;
  if (!plain.empty()) options.demo_dir = plain.front();
  return options;
}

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

bool WriteContactSheet(const CheckReport& report, const std::filesystem::path& path,
                       std::string* error) {
  const std::vector<SheetShot> shots = PlanSheetShots(report);
  std::vector<SheetCell> cells(shots.size());
  std::size_t next = 0;
  // The scan-outs come in time order and so do the shots (a middle lies before the next
  // start).
  PlayTimeline(report.demo_dir, [&](const VgaState& vga, int64_t tick) {
    while (next < shots.size() && tick > shots[next].after_tick) {
      const SheetShot& shot = shots[next];
      const CheckedScene& s = report.scenes[static_cast<std::size_t>(shot.scene) - 1];
      if (s.end_tick < 0 || tick <= s.end_tick || s.never_ends) {
        cells[next].thumbnail = MakeThumbnail(vga.video.data(), vga.dac.data());
      }
      char time[32];
      std::snprintf(time, sizeof time, "%.2f s", Seconds(s.start_tick));
      cells[next].label = std::to_string(shot.scene) + " " + EffectName(s.step.effect) + " " +
                          time + (shot.middle ? " +mid" : "");
      ++next;
    }
  });
  const SheetImage image = ComposeContactSheet(cells);
  auto png = EncodeRgbPng(image.width, image.height, image.rgb.data(), error);
  return png && WriteFileAtomically(path, *png, error);
}

int RunCheck(const CheckOptions& options) {
  const CheckReport report = CheckDemo(options.demo_dir);
  const std::string text = options.json ? FormatCheckJson(report) : FormatCheckText(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (!options.sheet.empty() && report.status != kStatusUnreadable) {
    std::string error;
    if (!WriteContactSheet(report, options.sheet, &error)) {
      std::fprintf(stderr, "saviloma-tool check: %s\n", error.c_str());
      return report.status == kStatusPlays ? 1 : report.status;
    }
  }
  return report.status;
}

}  // namespace sav
