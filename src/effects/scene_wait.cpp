/*
 * Effects poll the music's position and row here, and step the DAC colours up from black or back
 * down. Each pass of a wait or fade loop reaches CheckAbort. FadeOut starts from whatever
 * FadePalette holds, so it relies on an earlier FadeIn.
 */
#include "effects/scene_wait.h"

#include "keyboard/keyboard.h"
#include "host/host.h"
#include "music/music.h"
#include "screen/vga.h"

namespace sav {


void DelayMs(unsigned milliseconds) {
  CurrentHost().Delay(milliseconds);
}

bool SceneEnded(uint8_t scene) {
  CheckAbort();
  // Equality, not "at least": a position already past the scene's number does not end it.
  return QueryStatus().position == uint16_t{scene};
}

void WaitRow(int16_t row) {
  while (true) {
    CheckAbort();
    if (static_cast<int>(QueryStatus().row) >= row) return;
  }
}

void FadeIn(uint16_t step_ms) {
  PaletteBytes& fade = FadePalette();
  const PaletteBytes& target = Palette();
  fade.fill(0);
  // Steps of one: a component of 63 arrives on pass 63, one of 10 on pass 10 and then holds.
  for (int step = 0; step < 64; ++step) {
    for (std::size_t j = 0; j < fade.size(); ++j) {
      if (fade[j] < target[j]) ++fade[j];
    }
    UploadColours(FadePalette());
    DelayMs(step_ms);
    CheckAbort();
  }
}

void FadeOut(uint16_t step_ms) {
  PaletteBytes& fade = FadePalette();
  for (int step = 0; step < 64; ++step) {
    for (uint8_t& component : fade) {
      if (component > 0) --component;
    }
    UploadColours(FadePalette());
    DelayMs(step_ms);
    CheckAbort();
  }
}

}  // namespace sav
