// The waits on the music that end the scenes, and the fades.
#pragma once

#include <cstdint>

namespace sav {

bool SceneEnded(uint8_t scene);
void WaitRow(int16_t row);
void FadeIn(uint16_t step_ms);
void FadeOut(uint16_t step_ms);
// The player's millisecond delay.
void DelayMs(unsigned milliseconds);

}  // namespace sav
