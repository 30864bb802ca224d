#include "driver/sequencer.h"

#include "driver/scene_file.h"
#include "effects/effects.h"
#include "keyboard/keyboard.h"
#include "screen/pcx.h"
#include "screen/vga.h"

namespace sav {

SequencerState Sequencer;

namespace {
SceneObserver scene_observer = nullptr;
}  // namespace

void SetSceneObserver(SceneObserver observer) {
  scene_observer = observer;
}

void ResetSequencer() {
  Sequencer = SequencerState{};
}

void RunEffect(uint8_t effect, uint8_t scene) {
  switch (effect) {
    case kEffectStill: EffectStill(scene); break;
    case kEffectStrobe: EffectStrobe(scene); break;
    case kEffectCycle: EffectCycle(scene); break;
    case kEffectWave: EffectWave(scene); break;
    case kEffectSmear: EffectSmear(scene); break;
    case kEffectRotozoom: EffectRotozoom(scene); break;
    case kEffectFade: EffectFade(scene); break;
    default: break;
  }
}

void PlayScenes() {
  SequencerState& s = Sequencer;
  const auto& data = SceneData();
  while (true) {
    CheckAbort();
    ClearBuffer(VideoSeg());
    FillDac(0, 0, 0);
    // Stray command bytes can shift reading off the record grid; reading that reaches the end
    // of the scene data, or a picture record that would need bytes beyond it, ends the show as
    // an end record would. An empty record reads nothing after its command byte, so one found
    // in the last 14 bytes still runs its scene, and the pass after it ends the show.
    if (s.read_pos >= kSceneFileSize) break;
    const uint8_t command = data[s.read_pos++];
    if (command == kCommandPicture && s.read_pos + 14u > kSceneFileSize) break;
    if (command == kCommandEmpty || command == kCommandEnd) {
      s.read_pos = static_cast<uint16_t>(s.read_pos + 14);
      if (command == kCommandEnd) s.end_reached = true;
    } else if (command == kCommandPicture) {
      s.read_pos = static_cast<uint16_t>(s.read_pos + 1);
      s.picture_name = ReadNameField(s.read_pos);
      s.read_pos = static_cast<uint16_t>(s.read_pos + kNameFieldSize);
      s.effect_number = data[s.read_pos++];
      LoadPcx(s.picture_name, PictureBuf(), 320, 200);
    }
    if (scene_observer != nullptr) scene_observer(s);
    if (s.end_reached) break;
    RunEffect(s.effect_number, s.scene_number);
    s.scene_number = static_cast<uint8_t>(s.scene_number + 1);
  }
}

}  // namespace sav
