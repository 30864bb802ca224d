/*
 * Loads SL.SEG into one global buffer, from which name fields are then read by position.
 */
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
  // Gives an empty name, since subspan with an offset beyond the 630 bytes is undefined.
  if (position >= kSceneFileSize) return {};
  return NameFromField(std::span<const uint8_t>(SceneFile.scene_data).subspan(position));
}

}  // namespace sav
