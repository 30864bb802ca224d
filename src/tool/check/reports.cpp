/*
 * Turns a finished CheckReport into lines for a person or one JSON object for a program, without
 * changing it. Both forms go through the scenes, the ending, the length and the findings in the
 * report's order. A negative tick means there is no such time: the text says so in words, the JSON
 * with null. When the status is kStatusUnreadable the text leaves out everything but the findings,
 * while the JSON keeps its top-level keys. SeverityWord serves both forms, so a severity reads the
 * same in each.
 */
#include "tool/check/reports.h"

#include <cstdio>

#include "effects/effects.h"
#include "host/retrace.h"
#include "tool/shown_text.h"

namespace sav {

namespace {

// The switch has no default, so a compiler can point out an enumerator added later; a value
// outside the three reads as a warning.
const char* SeverityWord(Severity s) {
  switch (s) {
    case Severity::kStops: return "stops";
    case Severity::kHangs: return "hangs";
    case Severity::kWarning: return "warning";
  }
  return "warning";
}

// An effect without a name is shown by its number, as "effect 200" if 200 has none.
std::string EffectText(uint8_t effect) {
  const char* name = EffectName(effect);
  return name != nullptr ? name : "effect " + std::to_string(effect);
}

std::string Time(int64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", TicksToSeconds(ticks));
  return text;
}

// Scenes count from 1, so 0 means no scene, but byte 0 is a real place, so only a negative offset
// means none. The record is given only along with an offset. Scene 3, record 2, offset 40 gives
// "scene 3, record 2, byte 40"; with neither scene nor offset the result is empty, and the caller
// then leaves out the separator too.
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
      // Three 20-digit numbers and the fixed words take 84 characters, so the line fits in head.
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
      // The number in the step is shown only where it differs from the scene's place in the list,
      // which counts from 1.
      if (s.step.scene_number != i + 1)
        what += " (scene number " + std::to_string(s.step.scene_number) + ")";
      std::string when;
      if (s.start_tick < 0) {
        when = "not reached";
      } else {
        // never_ends is asked first, so it wins over whatever end_tick holds; "?" stands for a
        // scene that began but has no known end.
        when = Time(s.start_tick) + " to " +
               (s.never_ends      ? std::string("never ends")
                : s.end_tick >= 0 ? Time(s.end_tick)
                                  : "?");
      }
      std::string text = head + what;
      // Pads short lines so that the times stand in one column. The test matters: resize alone
      // would cut a longer line, which now just pushes its time to the right.
      if (text.size() < 64) text.resize(64, ' ');
      text += "  ";
      line(text + when);
    }
    if (report.ending) {
      char head[96];
      // Nine characters are the width of "scene %3zu", so record and byte stand under those of the
      // scenes. Any kind other than kEnd reads as "cut".
      std::snprintf(head, sizeof head, "%-9s  record %2zu  byte %3zu",
                    report.ending->kind == SceneStepKind::kEnd ? "end" : "cut",
                    RecordOf(report.ending->offset), report.ending->offset);
      line(head);
    }
    line(report.length_ticks >= 0 ? "length " + Time(report.length_ticks)
                                  : "the show does not play to its end");
  }
  // Outside the block above, so that an unreadable demo still tells why.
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

// The result goes into the object without quotes, as a JSON number or null.
std::string JsonSeconds(int64_t ticks) {
  if (ticks < 0) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", TicksToSeconds(ticks));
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
    // The comma comes before each element but the first, so none is left hanging after the last.
    out += i == 0 ? "\n" : ",\n";
    // A scene that never ends passes -1 as its end, which makes "end" null whatever end_tick
    // holds. An effect without a name gives a null effect_name here, since its number has a key of
    // its own.
    out += "    {\"scene\": " + std::to_string(i + 1) +
           ", \"number\": " + std::to_string(s.step.scene_number) +
           ", \"record\": " + std::to_string(RecordOf(s.step.offset)) +
           ", \"offset\": " + std::to_string(s.step.offset) +
           ", \"command\": " + std::to_string(s.step.command) + ", \"kind\": \"" +
           SceneStepKindName(s.step.kind) + "\", \"picture\": " + JsonString(s.picture) +
           ", \"effect\": " + std::to_string(s.step.effect) +
           ", \"effect_name\": " + (effect != nullptr ? JsonString(effect) : "null") +
           ", \"start\": " + JsonSeconds(s.start_tick) +
           ", \"end\": " + JsonSeconds(s.never_ends ? -1 : s.end_tick) +
           ", \"never_ends\": " + (s.never_ends ? "true" : "false") + "}";
  }
  // An empty list closes on the line that opened it, as "[]".
  out += report.scenes.empty() ? "],\n" : "\n  ],\n";
  if (report.ending) {
    out += "  \"ending\": {\"kind\": \"" + std::string(SceneStepKindName(report.ending->kind)) +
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
    // JsonOrNull takes 0 for a value, so a scene of 0, which means none, is turned into -1 first.
    out += "    {\"kind\": " + JsonString(f.kind) + ", \"severity\": \"" +
           SeverityWord(f.severity) + "\", \"scene\": " + JsonOrNull(f.scene > 0 ? f.scene : -1) +
           ", \"record\": " + JsonOrNull(f.record) + ", \"offset\": " + JsonOrNull(f.offset) +
           ", \"file\": " + (f.file.empty() ? "null" : JsonString(f.file)) +
           ", \"message\": " + JsonString(f.message);
    // Only a finding with a start tick gets these four keys; in the others they are absent, not
    // null.
    if (f.start_tick >= 0) {
      out += ", \"start\": " + JsonSeconds(f.start_tick) + ", \"end\": " + JsonSeconds(f.end_tick) +
             ", \"flash_rate\": " + std::to_string(f.flash_rate) +
             ", \"red_flash_rate\": " + std::to_string(f.red_flash_rate);
    }
    out += "}";
  }
  out += report.findings.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace sav
