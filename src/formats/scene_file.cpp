/*
 * Decodes the file's bytes without keeping state between calls. A caller walks the scenes by
 * feeding each step's `next` and `effect` back in as the read position and last effect. The walk
 * is over once a step is not a scene.
 */
#include "formats/scene_file.h"

#include <algorithm>

namespace sav {

std::string NameFromField(std::span<const uint8_t> field) {
  std::string name;
  for (std::size_t i = 0; i < kNameFieldSize && i < field.size(); ++i) {
    if (field[i] != ' ') name += static_cast<char>(field[i]);
  }
  return name;
}

std::string ModuleName(std::span<const uint8_t, kSceneFileSize> data) {
  return NameFromField(data.subspan(kRecordNameAt, kNameFieldSize));
}

SceneStep NextSceneStep(std::span<const uint8_t, kSceneFileSize> data, std::size_t read_pos,
                        uint8_t last_effect, uint8_t scene_number) {
  // Starts as the ran-out result, carrying the last effect; only a picture record replaces that
  // effect.
  SceneStep step{SceneStepKind::kRanOut, read_pos, 0, 0, {}, last_effect, 0, read_pos};
  if (read_pos >= kSceneFileSize) return step;
  step.command = data[read_pos];
  // 615 is the last start that fits whole: 615 + 15 = 630.
  const bool whole = read_pos + kRecordSize <= kSceneFileSize;
  switch (step.command) {
    case kCommandPicture:
      if (!whole) {
        step.kind = SceneStepKind::kCut;
        step.size = kSceneFileSize - read_pos;
        step.next = read_pos + 1;
        return step;
      }
      step.kind = SceneStepKind::kPicture;
      step.picture = NameFromField(data.subspan(read_pos + kRecordNameAt, kNameFieldSize));
      step.effect = data[read_pos + kRecordEffectAt];
      break;
    case kCommandEmpty: step.kind = SceneStepKind::kEmpty; break;
    case kCommandEnd: step.kind = SceneStepKind::kEnd; break;
    default:
      step.kind = SceneStepKind::kStray;
      step.size = 1;
      step.next = read_pos + 1;
      step.scene_number = scene_number;
      return step;
  }
  // An empty record at 620 gets size 10 and next 635, where the following call runs out.
  step.size = std::min<std::size_t>(kRecordSize, kSceneFileSize - read_pos);
  step.next = read_pos + kRecordSize;
  if (step.IsScene()) step.scene_number = scene_number;
  return step;
}

}  // namespace sav
