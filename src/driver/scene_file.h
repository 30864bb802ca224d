// SL.SEG, the script of a demo: 42 records of 15 bytes. Record 0 names the module; records
// 1 to 41 are the scenes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sav {

constexpr uint32_t kSceneFileSize = 630;
constexpr int kRecordSize = 15;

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
