#include "driver/sequencer.h"

#include "driver/scene_file.h"
#include "effects/effects.h"
#include "keyboard/keyboard.h"
#include "screen/pcx.h"
#include "screen/vga.h"

namespace sav {

SequencerState Sequencer;

namespace {
SceneObserver scene_observer;
}  // namespace

void SetSceneObserver(SceneObserver observer) {
  scene_observer = std::move(observer);
}

SceneObserver JoinAtScene(JoinHost& host, int scene) {
  return [&host, scene, started = 0](const SequencerState& state) mutable {
    if (!state.end_reached && ++started == scene) host.JoinAtNextWait();
  };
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
    // NextSceneStep (formats/scene_file.h) tells what the next bytes are: a stray command byte
    // shifts the reading off the record grid, and reading that reaches the end of the scene
    // data, or a picture record that would need bytes beyond it, ends the show as an end record
    // would.
    const SceneStep step = NextSceneStep(data, s.read_pos, s.effect_number, s.scene_number);
    s.read_pos = static_cast<uint16_t>(step.next);
    if (step.kind == SceneStepKind::kRanOut || step.kind == SceneStepKind::kCut) break;
    s.effect_number = step.effect;
    if (step.kind == SceneStepKind::kEnd) s.end_reached = true;
    if (step.kind == SceneStepKind::kPicture) {
      s.picture_name = step.picture;
      LoadPcx(s.picture_name, PictureBuf(), 320, 200);
    }
    if (scene_observer) scene_observer(s);
    if (s.end_reached) break;
    RunEffect(s.effect_number, s.scene_number);
    s.scene_number = static_cast<uint8_t>(s.scene_number + 1);
  }
}

}  // namespace sav
