// The scene file as the player holds it: SceneData, read once at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/scene_file.h"

namespace sav {

struct SceneFileState {
  std::array<uint8_t, kSceneFileSize> scene_data{};
  std::string music_name;
};
extern SceneFileState SceneFile;

inline std::array<uint8_t, kSceneFileSize>& SceneData() {
  return SceneFile.scene_data;
}

// Reads the 630 bytes of SL.SEG into SceneData, exactly as they are. Throws DosError.
void ReadSceneFile();
// The name in SceneData[position .. position + 11] with every space dropped.
std::string ReadNameField(std::size_t position);

}  // namespace sav
