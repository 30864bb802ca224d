// The seven scene effects. Each shows at least one frame and returns when SceneEnded(scene)
// holds after a frame.
#pragma once

#include <array>
#include <cstdint>

namespace sav {

// Byte 14 of a picture record. Any other value runs no effect.
enum EffectNumber : uint8_t {
  kEffectStill = 0,
  kEffectStrobe = 1,
  kEffectCycle = 2,
  kEffectWave = 3,
  kEffectSmear = 4,
  kEffectRotozoom = 5,
  kEffectFade = 6,
};
constexpr int kEffectCount = 7;

// The effects by name, as scripts and reports write them.
constexpr std::array<const char*, kEffectCount> kEffectNames = {
    "still", "strobe", "cycle", "wave", "smear", "rotozoom", "fade"};
// nullptr for 7..255, which run nothing.
constexpr const char* EffectName(uint8_t effect) {
  return effect < kEffectCount ? kEffectNames[effect] : nullptr;
}

void EffectStill(uint8_t scene);
void EffectStrobe(uint8_t scene);
void EffectCycle(uint8_t scene);
void EffectWave(uint8_t scene);
void EffectSmear(uint8_t scene);
void EffectRotozoom(uint8_t scene);
void EffectFade(uint8_t scene);

}  // namespace sav
