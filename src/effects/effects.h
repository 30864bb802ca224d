// The seven scene effects. Each shows at least one frame and returns when SceneEnded(scene)
// holds after a frame.
#pragma once

#include <cstdint>

namespace sav {

void EffectStill(uint8_t scene);
void EffectStrobe(uint8_t scene);
void EffectCycle(uint8_t scene);
void EffectWave(uint8_t scene);
void EffectSmear(uint8_t scene);
void EffectRotozoom(uint8_t scene);
void EffectFade(uint8_t scene);

}  // namespace sav
