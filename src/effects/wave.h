// The wave distortion: the picture, read transposed, seen through two travelling waves.
#pragma once

#include <cstdint>

#include "screen/vga.h"

namespace sav {

constexpr int16_t kWaveStartPhase = 300;
constexpr int16_t kWavePhaseStep = 10;

// The phase of the frame after one drawn at `phase`. It counts modulo the wave array's length,
// so it stays within 0..6999 however long a scene lasts (see RenderWave).
int16_t NextWavePhase(int16_t phase);

// Draws the frame for `phase` into offsets 0..63,999 of `frame` from `picture`; nothing else in
// `frame` is written and `picture` may be read at any offset. Any phase is accepted; it is
// taken modulo the wave array's length.
void RenderWave(int16_t phase, const Buffer& picture, Buffer& frame);

}  // namespace sav
