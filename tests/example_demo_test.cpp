// The example demo the build generates and installs: its files are the same bytes on every
// run, its scene file shows every effect, an empty record and the end record, and the show
// plays for more than a minute to its credits.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "driver/scene_file.h"
#include "effects/effects.h"
#include "fixtures/demo.h"

namespace sav {
namespace {

using testing::RunProgram;
using testing::TempDir;

// sha256sum of each file as make-example-demo writes it. A change to the demo on purpose
// changes these: regenerate with `sha256sum build/example-demo/*`.
struct ExampleFile {
  const char* name;
  const char* sha256;
};
constexpr ExampleFile kExampleFiles[] = {
    {"CHECKER.PCX", "b31e93ba3e78a21f7a0748d6e3fcebdf2aad1b27e0e8022ad9d5680c860999a1"},
    {"MUSIC.S3M", "5e67fa42f9346383dcbe57b750c5a5406bcad5237a60a93607a2ddf3cda1d176"},
    {"PLASMA.PCX", "63e24bee283fdb2c70cc4f5b13e8a4e602dc6a962acaa07c2236fc275b277217"},
    {"RINGS.PCX", "471669f768e8170db31fde16c310d8ab4efe7c7e6f39c3b8ee3e617069b185cf"},
    {"SL.SEG", "7cf28aa6d3d3e1f42f9f424ae3ce707613a18aaee9618b04742dd231a272f66f"},
    {"STRIPES.PCX", "24bc932a0e3357fa916c1072c135a0d34af8c48496a0ad848f434dcf73dfed5d"},
    {"SUNSET.PCX", "c2b4bfdf71419833df495c7dcb1df9a3fe65c37d4f556051c1f2c3ca1c5791f9"},
};

void GenerateExample(const std::filesystem::path& dir) {
  const testing::ProgramRun run = RunProgram({SAVILOMA_EXAMPLE_GENERATOR_PATH, dir.string()});
  ASSERT_EQ(run.status, 0) << run.err;
}

TEST(ExampleDemo, GeneratorWritesTheSameBytesEveryTime) {
  for (int round = 0; round < 2; ++round) {
    TempDir dir;
    GenerateExample(dir.path());
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      written.insert(entry.path().filename().string());
    }
    std::set<std::string> expected;
    for (const ExampleFile& file : kExampleFiles) {
      expected.insert(file.name);
      const testing::ProgramRun sum =
          RunProgram({"/usr/bin/sha256sum", (dir / file.name).string()});
      ASSERT_EQ(sum.status, 0) << sum.err;
      EXPECT_EQ(sum.out.substr(0, 64), file.sha256) << file.name << " in round " << round;
    }
    EXPECT_EQ(written, expected);
  }
}

TEST(ExampleDemo, SceneFileRunsEveryEffectAnEmptyRecordAndTheEnd) {
  TempDir dir;
  GenerateExample(dir.path());
  const std::vector<uint8_t> scene = ReadBytes(dir / "SL.SEG");
  ASSERT_EQ(scene.size(), kSceneFileSize);
  std::set<int> effects;
  bool empty_after_picture = false;
  bool picture_seen = false;
  bool ended = false;
  // Every record's command is 0, 1 or 2 here, so the records fall on 15-byte boundaries.
  for (std::size_t at = kRecordSize; at < scene.size() && !ended; at += kRecordSize) {
    switch (scene[at + kRecordCommandAt]) {
      case kCommandPicture:
        picture_seen = true;
        effects.insert(scene[at + kRecordEffectAt]);
        break;
      case kCommandEmpty: empty_after_picture = empty_after_picture || picture_seen; break;
      case kCommandEnd: ended = true; break;
      default: FAIL() << "command " << int{scene[at]} << " at " << at;
    }
  }
  EXPECT_EQ(effects.size(), static_cast<std::size_t>(kEffectCount));
  EXPECT_EQ(*effects.rbegin(), kEffectCount - 1);
  EXPECT_TRUE(empty_after_picture);
  EXPECT_TRUE(ended);
}

TEST(ExampleDemo, PlaysMoreThanAMinuteToItsCredits) {
  TempDir dir;
  GenerateExample(dir.path());
  const testing::ShowRun run = testing::PlayDemo(dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.time_limit_reached);
  EXPECT_GE(run.end_tick, 60 * kTicksPerSecond);
  EXPECT_NE(run.console.find("Saviloma demogeneraattori"), std::string::npos) << run.console;
}

}  // namespace
}  // namespace sav
