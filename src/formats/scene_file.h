// SL.SEG on disk: 42 records of 15 bytes. Record 0, the header, names the module; records 1
// to 41 are the scenes. The player reads the scenes one step at a time (NextSceneStep), and a
// step does not always take a whole record: stray command bytes shift the reading off the
// record grid, so a record may start anywhere from byte 15 on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sav {

constexpr uint32_t kSceneFileSize = 630;
constexpr int kRecordSize = 15;

// A record's bytes. Record 0 uses only its name field (the module); the others are scenes.
constexpr std::size_t kRecordCommandAt = 0;  // a SceneCommand, or 3..255 (one byte consumed)
constexpr std::size_t kRecordUnusedAt = 1;   // never read
constexpr std::size_t kRecordNameAt = 2;     // the name field; read for command 1 only
constexpr std::size_t kNameFieldSize = 12;   // CP437, every space dropped
constexpr std::size_t kRecordEffectAt = 14;  // an EffectNumber; read for command 1 only

// The reading of the scenes starts at record 1.
constexpr std::size_t kFirstSceneAt = kRecordSize;

enum SceneCommand : uint8_t {
  kCommandEmpty = 0,    // the last effect again, on what the picture buffer holds
  kCommandPicture = 1,  // load the named picture, run the given effect
  kCommandEnd = 2,      // the show ends
};

// The record an offset lies in.
constexpr std::size_t RecordOf(std::size_t offset) {
  return offset / kRecordSize;
}

// The name a name field holds: its first 12 bytes (or fewer when it is shorter) with every
// space dropped. A zero byte stays; the file system ignores what follows it.
std::string NameFromField(std::span<const uint8_t> field);
// The module's name: the header's name field.
std::string ModuleName(std::span<const uint8_t, kSceneFileSize> data);

// One pass of the sequencer over the scene data: what it reads and what it will run.
enum class SceneStepKind {
  kPicture,  // command 1: loads `picture`, runs `effect`
  kEmpty,    // command 0: the last effect again
  kStray,    // command 3..255: one byte read, the last effect again
  kEnd,      // command 2: the show ends here
  kCut,      // a picture record that needs bytes past the end of the file: the show ends here
  kRanOut,   // the reading has reached byte 630: the show ends here
};

// The kind's name in reports: "picture", "empty", "stray", "end", "cut", "ran-out".
constexpr const char* SceneStepKindName(SceneStepKind kind) {
  switch (kind) {
    case SceneStepKind::kPicture: return "picture";
    case SceneStepKind::kEmpty: return "empty";
    case SceneStepKind::kStray: return "stray";
    case SceneStepKind::kEnd: return "end";
    case SceneStepKind::kCut: return "cut";
    case SceneStepKind::kRanOut: return "ran-out";
  }
  return "ran-out";
}

struct SceneStep {
  SceneStepKind kind;
  std::size_t offset;  // of the command byte: the read position the step starts from
  // The step's bytes in the file: 15, or 1 for a stray command; what is left of the file for
  // a record that starts in its last 14 bytes; 0 when the reading ran out.
  std::size_t size;
  uint8_t command;           // the byte at `offset` (0 when the reading ran out)
  std::string picture;       // the name as the sequencer takes it (kPicture only)
  uint8_t effect = 0;        // the effect that runs in this scene (its EffectNumber)
  uint8_t scene_number = 0;  // SceneNumber of the scene; 0 for the steps that end the show
  // Where the reading goes on: offset + 15 for a record (past byte 630 for an empty or end
  // record in the last 14 bytes), offset + 1 for a stray command and for a cut record, whose
  // command byte is all that is read of it; offset when the reading ran out.
  std::size_t next;
  bool IsScene() const {
    return kind == SceneStepKind::kPicture || kind == SceneStepKind::kEmpty ||
           kind == SceneStepKind::kStray;
  }
};

// The step the sequencer reads at `read_pos`, with `last_effect` the effect of the scene before
// (0 before the first) and `scene_number` the number the scene gets. An empty record needs
// nothing after its command byte, so one that starts in the last 14 bytes still runs its
// scene, and the next step, at byte 630 or beyond, runs out; an end record there ends the show
// as anywhere else.
SceneStep NextSceneStep(std::span<const uint8_t, kSceneFileSize> data, std::size_t read_pos,
                        uint8_t last_effect, uint8_t scene_number);

}  // namespace sav
