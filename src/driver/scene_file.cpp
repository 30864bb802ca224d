#include "driver/scene_file.h"

#include "host/dos_files.h"

namespace sav {

SceneFileState SceneFile;

void ReadSceneFile() {
  DosFile file("SL.SEG");
  for (uint8_t& byte : SceneFile.scene_data) byte = file.ReadByte();
  file.Close();
}

std::string ReadNameField(std::size_t position) {
  if (position >= kSceneFileSize) return {};
  return NameFromField(std::span<const uint8_t>(SceneFile.scene_data).subspan(position));
}

std::string NameFromField(std::span<const uint8_t> field) {
  std::string name;
  for (std::size_t i = 0; i < kNameFieldSize && i < field.size(); ++i) {
    if (field[i] != ' ') name += static_cast<char>(field[i]);
  }
  return name;
}

}  // namespace sav
