// SL.SEG as a text script, for people who write demos by hand: the reader (the sequencer's own
// reading of the 630 bytes, step by step), the writer of the script and the builder that turns
// a script back into the file. They live together because each must undo the other exactly.
//
// A script has one statement a line; '#' starts a comment, blank lines are allowed:
//
//   music NAME [unread B0 B1 B14]      the header record (always first)
//   picture NAME EFFECT [unread B1]    command 1; EFFECT a number 0..255 or a name ("fade")
//   empty [unread B1 .. B14]           command 0
//   end [unread B1 .. B14]             command 2
//   raw BYTE...                        bytes as they are: stray commands, cut records, whatever
//                                      does not fall on a record
//
// NAME is the 12-byte name field: bare (up to 12 printable characters, padded with spaces) or
// quoted ("KU VA.PCX", with \xNN, \" and \\), which writes the field as given and pads it with
// spaces. `unread` gives the bytes the player never reads when they are not the usual ones
// (0, and spaces in the name field). Numbers are decimal or 0x hex. The file is padded to 630
// bytes with end records from where the script stops, so that the show ends there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/scene_file.h"

namespace sav {

using SceneFileData = std::array<uint8_t, kSceneFileSize>;

struct SceneReading {
  std::string music;  // the header's name
  std::vector<SceneStep> steps;
  // The reading stopped at an end record or a cut record; otherwise it ran out at byte 630.
  bool ran_out = false;
  std::size_t stop_offset = kSceneFileSize;  // where the reading stopped
};

// The scene data as PlayScenes reads it: NextSceneStep from record 1 to the end of the show.
SceneReading ReadScenes(std::span<const uint8_t, kSceneFileSize> data);

// The script of a scene file: one line per step of the reading, then whatever follows the end
// that is not the padding `BuildSceneScript` would add; every line carries its byte offset in a
// comment. BuildSceneScript(DumpSceneScript(f)) gives f back, for every f.
std::string DumpSceneScript(std::span<const uint8_t, kSceneFileSize> data);

struct ScriptError {
  int line;    // from 1
  int column;  // from 1, in bytes
  std::string message;
};

// The scene file a script describes, or nullopt with every error found (at most one a line).
std::optional<SceneFileData> BuildSceneScript(std::string_view script,
                                              std::vector<ScriptError>* errors);

}  // namespace sav
