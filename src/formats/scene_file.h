// SL.SEG on disk: 42 records of 15 bytes. Record 0, the header, names the module; records 1
// to 41 are the scenes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sav {

constexpr uint32_t kSceneFileSize = 630;
constexpr int kRecordSize = 15;

// A record's bytes. Record 0 uses only its name field (the module); the others are scenes.
// Byte 1 is never read.
constexpr std::size_t kRecordCommandAt = 0;  // a SceneCommand, or 3..255 (one byte consumed)
constexpr std::size_t kRecordNameAt = 2;     // the name field; read for command 1 only
constexpr std::size_t kNameFieldSize = 12;   // CP437, every space dropped
constexpr std::size_t kRecordEffectAt = 14;  // an EffectNumber; read for command 1 only

enum SceneCommand : uint8_t {
  kCommandEmpty = 0,    // the last effect again, on what the picture buffer holds
  kCommandPicture = 1,  // load the named picture, run the given effect
  kCommandEnd = 2,      // the show ends
};

}  // namespace sav
