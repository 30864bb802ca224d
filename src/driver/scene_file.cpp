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
  std::string name;
  for (std::size_t i = position; i < position + kNameFieldSize && i < kSceneFileSize; ++i) {
    if (SceneFile.scene_data[i] != ' ') name += static_cast<char>(SceneFile.scene_data[i]);
  }
  return name;
}

}  // namespace sav
