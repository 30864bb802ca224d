// The on-disk layouts read in one place: the scene file's steps where the data ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "formats/scene_file.h"

namespace sav {
namespace {

// Every step that starts near byte 630, after a scene of effect 6 and with scene number 40
// next: which records still run a scene, which end the show, and where the reading goes on.
TEST(SceneStep, AtTheEndOfTheData) {
  struct Case {
    std::size_t at;
    uint8_t command;
    SceneStepKind kind;
    std::size_t size, next;
    uint8_t effect, scene_number;
  } cases[] = {
      {615, kCommandPicture, SceneStepKind::kPicture, 15, 630, 3, 40},  // the last whole record
      {616, kCommandPicture, SceneStepKind::kCut, 14, 617, 6, 0},
      {629, kCommandPicture, SceneStepKind::kCut, 1, 630, 6, 0},
      {616, kCommandEmpty, SceneStepKind::kEmpty, 14, 631, 6, 40},
      {629, kCommandEmpty, SceneStepKind::kEmpty, 1, 644, 6, 40},
      {622, kCommandEnd, SceneStepKind::kEnd, 8, 637, 6, 0},
      {629, 7, SceneStepKind::kStray, 1, 630, 6, 40},
      {630, 0, SceneStepKind::kRanOut, 0, 630, 6, 0},
      {644, 0, SceneStepKind::kRanOut, 0, 644, 6, 0},  // after an empty record at byte 629
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command) + " at byte " + std::to_string(c.at));
    // What a picture record at 615 names and runs; one at 616 would take byte 630 as its effect.
    std::array<uint8_t, kSceneFileSize> data;
    data.fill(' ');
    std::copy_n("K U V A.PCX", 11, data.begin() + 617);
    data[629] = 3;
    if (c.at < kSceneFileSize) data[c.at] = c.command;
    const SceneStep step = NextSceneStep(data, c.at, 6, 40);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.offset, c.at);
    EXPECT_EQ(step.size, c.size);
    EXPECT_EQ(step.next, c.next);
    EXPECT_EQ(step.effect, c.effect);
    EXPECT_EQ(step.scene_number, c.scene_number);
    EXPECT_EQ(step.IsScene(), c.scene_number != 0);
    EXPECT_EQ(step.picture, c.kind == SceneStepKind::kPicture ? "KUVA.PCX" : "");
  }
}

}  // namespace
}  // namespace sav
