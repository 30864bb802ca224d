// The scene sequencer: walks the scene records and runs one scene for each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "formats/scene_file.h"
#include "host/join_host.h"

namespace sav {

struct SequencerState {
  uint16_t read_pos = kFirstSceneAt;
  uint8_t scene_number = 1;
  uint8_t effect_number = 0;
  std::string picture_name;
  bool end_reached = false;
};
extern SequencerState Sequencer;

void ResetSequencer();
// Returns after the end record (or when the scene data runs out).
void PlayScenes();
// Runs the effect EffectNumber selects; 7..255 run nothing.
void RunEffect(uint8_t effect, uint8_t scene);

// Sees every pass of PlayScenes once its record is read and its picture loaded, just before
// the scene runs (end_reached is set for the end record, which runs none). The checker builds
// its timeline from it; an empty observer (the default) watches nothing.
using SceneObserver = std::function<void(const SequencerState& state)>;
void SetSceneObserver(SceneObserver observer);

// An observer that joins `host` when scene `scene` starts (scenes counted from 1 in the order
// the show runs them, as check numbers them): the join comes at the scene's first wait.
//   SetSceneObserver(JoinAtScene(join_host, 30));
SceneObserver JoinAtScene(JoinHost& host, int scene);

}  // namespace sav
