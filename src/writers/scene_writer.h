// Scene files for tests and generated demos: the 630 bytes of SL.SEG from a list of records or
// from a scene script. Built with the programs too, since the example demo is generated at
// build time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/scene_file.h"

namespace sav::writers {

// One 15-byte scene record.
struct SceneRecord {
  uint8_t command = 0;
  std::string picture;  // placed in bytes 2..13, padded with spaces
  uint8_t effect = 0;
};
inline SceneRecord Picture(const std::string& name, uint8_t effect) {
  return {kCommandPicture, name, effect};
}
inline SceneRecord Empty() {
  return {kCommandEmpty, "", 0};
}
inline SceneRecord End() {
  return {kCommandEnd, "", 0};
}

// The 630 bytes of SL.SEG: the header naming `music`, then `records`; unused records are
// end records.
std::vector<uint8_t> SceneFileBytes(const std::string& music,
                                    const std::vector<SceneRecord>& records);

}  // namespace sav::writers
