// The effects that work on the screen and the palette only: still, strobe, cycle and fade.
#include <algorithm>

#include "effects/effects.h"
#include "effects/scene_wait.h"
#include "screen/vga.h"

namespace sav {

void EffectStill(uint8_t scene) {
  CopyBuffer(PictureBuf(), VideoSeg());
  UploadPalette();
  while (!SceneEnded(scene)) {
  }
}

void EffectStrobe(uint8_t scene) {
  CopyBuffer(PictureBuf(), VideoSeg());
  UploadPalette();
  do {
    FillDac(63, 63, 63);
    WaitRetrace();
    DelayMs(40);
    UploadPalette();
    DelayMs(200);
  } while (!SceneEnded(scene));
}

void EffectCycle(uint8_t scene) {
  CopyBuffer(PictureBuf(), VideoSeg());
  UploadPalette();
  PaletteBytes& p = Palette();
  do {
    // Entries 1..255 turn as a ring by one towards lower indices; entry 0 stays.
    std::rotate(p.begin() + 3, p.begin() + 6, p.end());
    for (std::size_t i = 1; i < 256; ++i) {
      SetDacEntry(static_cast<uint8_t>(i), p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
    }
    DelayMs(40);
    WaitRetrace();
  } while (!SceneEnded(scene));
}

void EffectFade(uint8_t scene) {
  // The DAC is still black from the sequencer, so the copy shows nothing until the fade.
  CopyBuffer(PictureBuf(), VideoSeg());
  FadeIn(10);
  WaitRow(52);
  FadeOut(10);
  while (!SceneEnded(scene)) {
  }
}

}  // namespace sav
