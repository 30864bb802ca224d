// SL.SEG, the script of a demo: 42 records of 15 bytes. Record 0 names the module; records
// 1 to 41 are the scenes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sav {

constexpr uint32_t kSceneFileSize = 630;
constexpr int kRecordSize = 15;

// A record's bytes. Record 0, the header, uses only its name field (the module); the others
// are scenes. Byte 1 is never read.
constexpr std::size_t kRecordCommandAt = 0;  // a SceneCommand, or 3..255 (one byte consumed)
constexpr std::size_t kRecordNameAt = 2;     // the name field; read for command 1 only
constexpr std::size_t kNameFieldSize = 12;   // CP437, every space dropped
constexpr std::size_t kRecordEffectAt = 14;  // an EffectNumber; read for command 1 only

enum SceneCommand : uint8_t {
  kCommandEmpty = 0,    // the last effect again, on what the picture buffer holds
  kCommandPicture = 1,  // load the named picture, run the given effect
  kCommandEnd = 2,      // the show ends
};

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
// The same for any name field (its first 12 bytes, or fewer when it is shorter).
std::string NameFromField(std::span<const uint8_t> field);

}  // namespace sav
