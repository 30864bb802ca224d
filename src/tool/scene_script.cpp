/*
 * Turns the bytes of a scene file into a text script and a script back into bytes. Dumping first
 * walks the data step by step, then writes one statement for each step, and finally the bytes
 * behind the end that padding would not reproduce. Building splits each line into tokens, parses
 * them into one statement's bytes and lays those end to end, so a statement's place in the file
 * follows from the lengths before it. Both directions share the lists of unread bytes and the
 * padding rule; changing either for one side alone breaks the round trip.
 */
#include "tool/scene_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "effects/effects.h"
#include "tool/shown_text.h"

namespace sav {

namespace {

constexpr std::size_t kRecord = kRecordSize;
// What the generator writes where the player reads nothing: zeros, and spaces in a name field.
constexpr uint8_t kUsualUnread = 0;
constexpr uint8_t kNamePad = ' ';
// Where the dump's comments start, so that a script reads as two columns.
constexpr std::size_t kCommentColumn = 34;
// The most of a word an error message quotes.
constexpr std::size_t kEchoedBytes = 40;

// With the 12-byte field starting at byte 2, this holds for bytes 2 to 13 of a record; the effect
// at byte 14 is already outside.
bool InNameField(std::size_t at_in_record) {
  return at_in_record >= kRecordNameAt && at_in_record < kRecordNameAt + kNameFieldSize;
}

// The dump leaves out unread bytes that equal this value and the builder fills them in from the
// same value, so the two must agree.
uint8_t UsualByte(std::size_t at_in_record) {
  return InNameField(at_in_record) ? kNamePad : kUsualUnread;
}

// The builder's padding of a script that ends at `from`, at byte i: end records as the
// generator writes them, from `from` on so that the reading meets the first of them even after
// a shift, and zeros in the few bytes too short for another record.
uint8_t PaddingByte(std::size_t from, std::size_t i) {
  // Example: from 20, 610 bytes remain, which is 40 records of 15 and a tail of 10. End records
  // start at 20, 35 and so on up to 605, and bytes 620 to 629 are zero.
  const std::size_t tail = (kSceneFileSize - from) % kRecord;
  if (i >= kSceneFileSize - tail) return 0;
  // Counted from where the script stops, not from byte 0, so the padding records keep the script's
  // shift against the file's own record grid.
  const std::size_t in_record = (i - from) % kRecord;
  return in_record == kRecordCommandAt ? uint8_t{kCommandEnd} : UsualByte(in_record);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading: step for step what PlayScenes does with SceneData.

SceneReading ReadScenes(std::span<const uint8_t, kSceneFileSize> data) {
  SceneReading reading;
  reading.music = ModuleName(data);
  std::size_t pos = kFirstSceneAt;
  // The effect is carried from scene to scene, because empty and stray steps name none and repeat
  // the last one. The scene number is handed in as well and goes up by one per scene.
  uint8_t effect = 0;
  uint8_t scene = 1;
  while (true) {
    SceneStep step = NextSceneStep(data, pos, effect, scene);
    // Running out is not a step, so nothing is pushed here; the steps then hold scenes and no
    // closing entry.
    if (step.kind == SceneStepKind::kRanOut) {
      reading.ran_out = true;
      reading.stop_offset = kSceneFileSize;
      return reading;
    }
    if (!step.IsScene()) {
      reading.stop_offset = pos;
      // The closing step, an end or a cut record, is kept too. DumpSceneScript relies on it: it
      // takes the last step's size to find the first byte behind the end.
      reading.steps.push_back(std::move(step));
      return reading;
    }
    // Copy what the next round needs before the step is moved into the list.
    effect = step.effect;
    ++scene;
    pos = step.next;
    reading.steps.push_back(std::move(step));
  }
}

// ---------------------------------------------------------------------------------------------
// Writing the script.

namespace {

std::string Number(unsigned value) {
  return std::to_string(value);
}

bool BareNameCharacter(uint8_t c) {
  // Space, quote, '#' and backslash would end a bare word, start a string or comment, or look like
  // an escape, so a name with one of them is quoted.
  return c > ' ' && c < 0x7F && c != '"' && c != '#' && c != '\\';
}

// The name field as a script token: bare when it is a plain name padded with spaces, else
// quoted with its trailing spaces left to the padding.
std::string NameToken(std::span<const uint8_t> field) {
  std::size_t length = field.size();
  while (length > 0 && field[length - 1] == kNamePad) --length;
  // An empty or all-space field has length 0 and must not be bare, since a bare empty word would
  // vanish from the line. It becomes a pair of quotes, which the builder pads back to 12 spaces.
  const bool bare = length > 0 && std::all_of(field.begin(), field.begin() + length,
                                              [](uint8_t c) { return BareNameCharacter(c); });
  std::string token;
  if (bare) {
    token.assign(field.begin(), field.begin() + length);
    return token;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  token = "\"";
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t c = field[i];
    if (c == '"' || c == '\\') {
      token += '\\';
      token += static_cast<char>(c);
    } else if (c >= ' ' && c < 0x7F) {
      token += static_cast<char>(c);
    } else {
      // The tokenizer takes exactly two hex digits, so both are written even for small values:
      // byte 10 becomes \x0A. A digit that follows in the name is then not drawn into the escape.
      token += "\\x";
      token += kHex[c >> 4];
      token += kHex[c & 15];
    }
  }
  return token + "\"";
}

// " unread B..." for the listed bytes of a record when any differs from the usual.
std::string UnreadSuffix(std::span<const uint8_t> record, std::span<const std::size_t> at) {
  // It is all or nothing: one unusual byte makes the whole list appear, in the order of `at`. The
  // values carry no position of their own, so the builder must read them with the same list.
  const bool usual =
      std::all_of(at.begin(), at.end(), [&](std::size_t i) { return record[i] == UsualByte(i); });
  if (usual) return {};
  std::string suffix = " unread";
  for (std::size_t i : at) suffix += " " + Number(record[i]);
  return suffix;
}

constexpr std::size_t kUnreadOfPicture[] = {kRecordUnusedAt};
constexpr std::size_t kUnreadOfHeader[] = {kRecordCommandAt, kRecordUnusedAt, kRecordEffectAt};
// Every byte after the command.
constexpr auto kUnreadOfOther = [] {
  std::array<std::size_t, kRecord - kRecordCommandAt - 1> at{};
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = kRecordCommandAt + 1 + i;
  return at;
}();

// The statement for a whole record that starts with command 0, 1 or 2; any other is raw.
// An effect in a script: its name for the seven that do something, its number otherwise.
std::string EffectToken(uint8_t effect) {
  const char* name = EffectName(effect);
  // ParseEffect takes both forms, so a value without a name still comes back as the same byte.
  return name != nullptr ? std::string(name) : Number(effect);
}

// Expects a full 15-byte record. The raw fallback matters for the records behind the end of the
// show, which can start with any byte; there all 15 values are listed.
std::string RecordStatement(std::span<const uint8_t> record) {
  switch (record[kRecordCommandAt]) {
    case kCommandPicture:
      return "picture " + NameToken(record.subspan(kRecordNameAt, kNameFieldSize)) + " " +
             EffectToken(record[kRecordEffectAt]) + UnreadSuffix(record, kUnreadOfPicture);
    case kCommandEmpty: return "empty" + UnreadSuffix(record, kUnreadOfOther);
    case kCommandEnd: return "end" + UnreadSuffix(record, kUnreadOfOther);
    default: break;
  }
  std::string raw = "raw";
  for (uint8_t b : record) raw += " " + Number(b);
  return raw;
}

// Takes any length, which the stray single bytes and the short pieces at the end of the file need.
std::string RawStatement(std::span<const uint8_t> bytes) {
  std::string raw = "raw";
  for (uint8_t b : bytes) raw += " " + Number(b);
  return raw;
}

// A 20-character statement gets 14 spaces, so its comment starts in the common column; one of 34
// or more gets two. The comment must not hold a line feed, or its rest would be parsed as a
// statement.
void AddLine(std::string& out, const std::string& statement, const std::string& comment) {
  out += statement;
  out.append(statement.size() < kCommentColumn ? kCommentColumn - statement.size() : 2, ' ');
  out += "# " + comment + "\n";
}

std::string EffectWords(uint8_t effect) {
  const char* name = EffectName(effect);
  return name != nullptr ? std::string(name) : "effect " + Number(effect) + " (runs nothing)";
}

// The remark on the shift appears only off the record grid: byte 30 is plain, while byte 35 is 5
// past its record, since 35 % 15 is 5.
std::string At(std::size_t offset) {
  std::string at = "byte " + Number(static_cast<unsigned>(offset));
  if (offset % kRecord != 0) {
    at += " (" + Number(static_cast<unsigned>(offset % kRecord)) + " past record " +
          Number(static_cast<unsigned>(RecordOf(offset))) + ")";
  }
  return at;
}

// `data` must be the whole file, because the step's offset counts from byte 0.
std::string StepComment(const SceneStep& step, std::span<const uint8_t> data) {
  const std::string scene = "scene " + Number(step.scene_number) + ", ";
  switch (step.kind) {
    case SceneStepKind::kPicture: {
      std::string comment = At(step.offset) + ": " + scene + EffectWords(step.effect);
      // The name as the sequencer takes it, in the script's own quoting: a name may hold any
      // byte, a line feed too, and a comment must stay on its line.
      const auto field = data.subspan(step.offset + kRecordNameAt, kNameFieldSize);
      const auto* name = reinterpret_cast<const uint8_t*>(step.picture.data());
      const std::string read_as = NameToken(std::span<const uint8_t>(name, step.picture.size()));
      // Both sides are compared as tokens, so trailing spaces make no difference and the extra
      // remark appears only when the sequencer's name really reads differently.
      if (NameToken(field) != read_as) comment += ", picture " + read_as;
      return comment;
    }
    case SceneStepKind::kEmpty:
      return At(step.offset) + ": " + scene + EffectWords(step.effect) + " again";
    case SceneStepKind::kStray:
      return At(step.offset) + ": command " + Number(step.command) + " is one byte: " + scene +
             EffectWords(step.effect) + " again";
    case SceneStepKind::kEnd: return At(step.offset) + ": the end of the show";
    case SceneStepKind::kCut:
      return At(step.offset) + ": a record cut by the end of the file: the show ends here";
    case SceneStepKind::kRanOut: break;  // never a step of a reading
  }
  return {};
}

// True when the padding that BuildSceneScript adds from `from` would give the rest of `data`.
bool IsPadding(std::span<const uint8_t, kSceneFileSize> data, std::size_t from) {
  // Starting at the end of the file the loop has nothing to check and the result is true, which
  // gives the search in DumpSceneScript a natural limit.
  for (std::size_t i = from; i < kSceneFileSize; ++i) {
    if (data[i] != PaddingByte(from, i)) return false;
  }
  return true;
}

}  // namespace

std::string DumpSceneScript(std::span<const uint8_t, kSceneFileSize> data) {
  const SceneReading reading = ReadScenes(data);
  std::string out;
  const auto header = data.subspan(0, kRecord);
  AddLine(out,
          "music " + NameToken(header.subspan(kRecordNameAt, kNameFieldSize)) +
              UnreadSuffix(header, kUnreadOfHeader),
          "byte 0: the module");
  for (const SceneStep& step : reading.steps) {
    const auto bytes = data.subspan(step.offset, step.size);
    // An empty or end record in the last 14 bytes is read as a record but is not one whole.
    const bool whole_record =
        (step.kind == SceneStepKind::kPicture || step.kind == SceneStepKind::kEmpty ||
         step.kind == SceneStepKind::kEnd) &&
        step.size == kRecord;
    AddLine(out, whole_record ? RecordStatement(bytes) : RawStatement(bytes),
            StepComment(step, data));
  }
  // A reading that ran out has no closing step to measure from, so it must return before the last
  // step is used below.
  if (reading.ran_out) {
    out += "# byte 630: the reading ran out without an end record: the show ends here\n";
    return out;
  }
  // The bytes after the end are never read; they are written out only where they are not
  // what the builder's padding gives, as records from where the reading stopped.
  std::size_t pos = reading.stop_offset + reading.steps.back().size;
  // Finds the first offset from which the builder's own padding gives the rest. Example: with only
  // zeros from byte 45 on, that is 616, where fewer than 15 bytes remain and padding is zero.
  // Bytes 45 to 615 are then written as 38 records and one raw byte.
  std::size_t padding = pos;
  while (padding < kSceneFileSize && !IsPadding(data, padding)) ++padding;
  while (pos < padding) {
    // The last piece stops exactly at `padding`, even inside a record, because the builder starts
    // padding where the statements end. A longer piece would shift that start and change the
    // bytes.
    const std::size_t size = std::min<std::size_t>(kRecord, padding - pos);
    const auto bytes = data.subspan(pos, size);
    AddLine(out, size == kRecord ? RecordStatement(bytes) : RawStatement(bytes),
            At(pos) + ": not read");
    pos += size;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Building a scene file from a script.

namespace {

// `column` counts from 1 and points at the opening quote of a quoted token. `quoted` must survive
// decoding, since a quoted number, effect or keyword is refused although its text looks right.
struct Token {
  std::string text;  // the decoded text: a quoted name without its quotes and escapes
  int column = 0;
  bool quoted = false;
};

// Once `error` is set, `tokens` holds just what came before the fault and must not be parsed.
struct LineParse {
  std::vector<Token> tokens;
  std::optional<ScriptError> error;
};

// Stops at the first error, which keeps the report to one a line. Inside quotes '#' is part of the
// name; outside it ends the word and the rest of the line is skipped.
LineParse Tokenize(std::string_view line, int line_number) {
  LineParse parse;
  auto fail = [&](std::size_t at, std::string message) {
    parse.error = ScriptError{line_number, static_cast<int>(at) + 1, std::move(message)};
  };
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // The carriage return counts as blank, so scripts with CRLF line ends read the same.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token token;
    token.column = static_cast<int>(i) + 1;
    if (c == '"') {
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char q = line[i];
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        if (q == '\\') {
          if (i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            token.text += line[i + 1];
            i += 2;
            continue;
          }
          // Gives -1 past the end of the line, so a cut escape such as \x4 before the line's end
          // falls through to the error and no byte beyond the line is read.
          auto hex = [&](std::size_t at) -> int {
            if (at >= line.size()) return -1;
            const char h = line[at];
            if (h >= '0' && h <= '9') return h - '0';
            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
            return -1;
          };
          if (i + 1 < line.size() && line[i + 1] == 'x' && hex(i + 2) >= 0 && hex(i + 3) >= 0) {
            // For \x9A this is 9 * 16 + 10 = 154, stored as one byte of the name.
            token.text += static_cast<char>(hex(i + 2) * 16 + hex(i + 3));
            i += 4;
            continue;
          }
          fail(i, "unknown escape in a name (use \\xNN, \\\" or \\\\)");
          return parse;
        }
        // The cast is needed because char may be signed: a byte such as 0xE9 would otherwise
        // compare as negative.
        if (static_cast<unsigned char>(q) >= 0x80 || static_cast<unsigned char>(q) < ' ') {
          fail(i, "a name holds code page 437 bytes: write this one as \\xNN");
          return parse;
        }
        token.text += q;
        ++i;
      }
      if (!closed) {
        // fail adds 1 to a zero-based position, so the stored column goes back by one and the
        // message points at the opening quote.
        fail(static_cast<std::size_t>(token.column - 1), "unterminated name: a '\"' is missing");
        return parse;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '#') {
        if (line[i] == '"') {
          fail(i, "a '\"' inside a word: quote the whole name");
          return parse;
        }
        if (static_cast<unsigned char>(line[i]) >= 0x80 ||
            static_cast<unsigned char>(line[i]) < ' ') {
          fail(i, "only printable ASCII outside quotes: write this byte as \\xNN in a quoted name");
          return parse;
        }
        token.text += line[i++];
      }
    }
    parse.tokens.push_back(std::move(token));
  }
  return parse;
}

std::optional<unsigned> ParseNumber(const std::string& text) {
  // strtoul accepts a sign and wraps a negative number around, so a sign is refused before the
  // call.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // The base is chosen here and not by strtoul, whose automatic mode would read 010 as octal 8;
  // here it is 10. A lone 0x stops at the x and fails the check for leftover text.
  const unsigned long value = std::strtoul(text.c_str(), &end, text.starts_with("0x") ? 16 : 10);
  if (errno != 0 || *end != '\0' || value > 255) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::optional<uint8_t> ParseEffect(const std::string& text) {
  // Numbers come first and may be any byte, also one that has no effect name. Names match without
  // regard to ASCII case, and the position in the table is the effect's value.
  if (auto number = ParseNumber(text)) return static_cast<uint8_t>(*number);
  for (int e = 0; e < kEffectCount; ++e) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == kEffectNames[e]) return static_cast<uint8_t>(e);
  }
  return std::nullopt;
}

std::string EffectChoices() {
  std::string names;
  for (const char* name : kEffectNames) names += std::string(names.empty() ? "" : ", ") + name;
  return names;
}

// A token's text as an error message quotes it: control bytes and bytes that are not UTF-8 as
// \xNN, and at most a line's worth of it.
std::string Echo(const Token& token) {
  return "'" + ShownBytes(token.text, kEchoedBytes) + "'";
}

// One statement's bytes, or an error.
struct Statement {
  // May be partly filled when `error` is set, so check the error before using the bytes.
  std::vector<uint8_t> bytes;
  std::optional<ScriptError> error;
};

// Needs at least one token; BuildSceneScript skips blank and comment lines before the call.
// `first` tells whether this is the script's first line with content.
Statement ParseStatement(const std::vector<Token>& t, int line, bool first) {
  Statement s;
  // Records the error in `s` as well as returning it. The helpers below ignore the returned copy
  // and report false, and the caller then returns `s` with the error in it.
  auto fail = [&](const Token& at, std::string message) {
    s.error = ScriptError{line, at.column, std::move(message)};
    return s;
  };
  const Token& keyword = t[0];
  if (keyword.quoted) return fail(keyword, "a line starts with music, picture, empty, end or raw");
  const std::string& word = keyword.text;
  // Catches both mistakes at once: another statement in first place, and a second music line later
  // on.
  if (first != (word == "music")) {
    return fail(keyword, first ? "the script starts with 'music NAME', the header record"
                               : "'music' names the module once, on the first line");
  }
  auto name_field = [&](const Token& token, std::span<uint8_t> field) -> bool {
    // The length is that of the decoded text, so an escape like \x41 counts as one character of
    // the 12.
    if (token.text.size() > kNameFieldSize) {
      fail(token, "the name " + Echo(token) + " has " + std::to_string(token.text.size()) +
                      " characters; the field holds " + std::to_string(kNameFieldSize));
      return false;
    }
    std::fill(field.begin(), field.end(), kNamePad);
    std::copy(token.text.begin(), token.text.end(), field.begin());
    return true;
  };
  // Reads `count` numbers after "unread" at t[from]; false on error.
  auto unread = [&](std::size_t from, std::span<const std::size_t> at) -> bool {
    // Without `unread` the bytes keep the usual values that usual_record has set, so that must run
    // first.
    if (from == t.size()) return true;
    if (t[from].text != "unread" || t[from].quoted) {
      fail(t[from], "unexpected " + Echo(t[from]));
      return false;
    }
    // The count must match exactly: 3 for music, 1 for picture, 14 for empty and end. This also
    // rejects extra words at the end of the line.
    if (t.size() - from - 1 != at.size()) {
      fail(t[from], "'unread' takes " + std::to_string(at.size()) + " bytes here");
      return false;
    }
    std::size_t k = from + 1;
    for (std::size_t i : at) {
      auto value = ParseNumber(t[k].text);
      if (!value || t[k].quoted) {
        fail(t[k], Echo(t[k]) + " is not a byte (0..255, decimal or 0x hex)");
        return false;
      }
      // Values go to the listed indexes in order: for music, `unread 5 6 7` sets bytes 0, 1 and
      // 14.
      s.bytes[i] = static_cast<uint8_t>(*value);
      ++k;
    }
    return true;
  };
  auto usual_record = [&](uint8_t command) {
    s.bytes.assign(kRecord, kUsualUnread);
    std::fill_n(s.bytes.begin() + kRecordNameAt, kNameFieldSize, kNamePad);
    s.bytes[kRecordCommandAt] = command;
  };
  if (word == "music" || word == "picture") {
    const bool picture = word == "picture";
    const std::size_t needed = picture ? 3 : 2;
    if (t.size() < needed) {
      return fail(keyword,
                  picture ? "'picture' needs a name and an effect" : "'music' needs a name");
    }
    usual_record(picture ? uint8_t{kCommandPicture} : kUsualUnread);
    if (!name_field(t[1], std::span<uint8_t>(s.bytes).subspan(kRecordNameAt, kNameFieldSize))) {
      return s;
    }
    if (picture) {
      auto effect = ParseEffect(t[2].text);
      if (!effect || t[2].quoted) {
        return fail(t[2], "unknown effect " + Echo(t[2]) + " (0..255 or " + EffectChoices() + ")");
      }
      s.bytes[kRecordEffectAt] = *effect;
    }
    // The result can be ignored, since `s` is returned either way and already carries the error if
    // there was one.
    unread(needed, picture ? std::span<const std::size_t>(kUnreadOfPicture)
                           : std::span<const std::size_t>(kUnreadOfHeader));
    return s;
  }
  if (word == "empty" || word == "end") {
    usual_record(word == "end" ? kCommandEnd : kCommandEmpty);
    unread(1, kUnreadOfOther);
    return s;
  }
  if (word == "raw") {
    if (t.size() < 2) return fail(keyword, "'raw' needs at least one byte");
    // No length limit applies here; BuildSceneScript checks whether the bytes still fit.
    for (std::size_t k = 1; k < t.size(); ++k) {
      auto value = ParseNumber(t[k].text);
      if (!value || t[k].quoted) {
        return fail(t[k], Echo(t[k]) + " is not a byte (0..255, decimal or 0x hex)");
      }
      s.bytes.push_back(static_cast<uint8_t>(*value));
    }
    return s;
  }
  return fail(keyword,
              "unknown statement " + Echo(keyword) + " (music, picture, empty, end or raw)");
}

}  // namespace

// Goes on after a bad line to collect further errors, but a single one means no file. `errors` may
// be null, and it is left untouched on success.
std::optional<SceneFileData> BuildSceneScript(std::string_view script,
                                              std::vector<ScriptError>* errors) {
  std::vector<ScriptError> found;
  SceneFileData file{};
  std::size_t pos = 0;
  bool first = true;
  bool full_reported = false;
  int line_number = 0;
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    const std::string_view line = script.substr(start, end - start);
    // Steps over the line feed. After a last line without one, `start` lies past the end and the
    // loop stops.
    start = end + 1;
    ++line_number;
    LineParse parse = Tokenize(line, line_number);
    if (parse.error) {
      found.push_back(*parse.error);
      // A faulty first line still counts as the first, so the next line is not also blamed for a
      // missing header.
      first = false;
      continue;
    }
    if (parse.tokens.empty()) continue;
    Statement statement = ParseStatement(parse.tokens, line_number, first);
    first = false;
    if (statement.error) {
      found.push_back(*statement.error);
      continue;
    }
    // A header and 41 full records fill 15 + 615 = 630 bytes; one more record would need bytes 630
    // to 644. The position does not move then, and only the first line that does not fit is
    // reported.
    if (pos + statement.bytes.size() > kSceneFileSize) {
      if (!full_reported) {
        found.push_back({line_number, parse.tokens[0].column,
                         "the scene file is full: this line would need bytes " +
                             std::to_string(pos) + ".." +
                             std::to_string(pos + statement.bytes.size() - 1) + " of 0..629"});
      }
      full_reported = true;
      continue;
    }
    std::copy(statement.bytes.begin(), statement.bytes.end(), file.begin() + pos);
    pos += statement.bytes.size();
  }
  // `first` is still set only if no line had any content, so this covers scripts of blank lines
  // and comments too.
  if (first && found.empty()) {
    found.push_back({1, 1, "the script is empty: it starts with 'music NAME'"});
  }
  if (!found.empty()) {
    if (errors != nullptr) *errors = std::move(found);
    return std::nullopt;
  }
  // Does nothing when the statements fill the file exactly.
  for (std::size_t i = pos; i < kSceneFileSize; ++i) file[i] = PaddingByte(pos, i);
  return file;
}

}  // namespace sav
