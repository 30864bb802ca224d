// render --gentle: what a gentle player presents, rendered. The example's strobe is calmed,
// every frame outside a flashing stretch is the plain render's, and the music is untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "fixtures/demo.h"
#include "host/flashes.h"
#include "output/capture/vga_dump.h"

namespace sav {
namespace {

namespace fs = std::filesystem;

// The dump's records with the tick of each: scan-outs come every period from the mode switch,
// the first a period after it.
struct Records {
  std::vector<uint8_t> bytes;
  std::size_t count() const { return bytes.size() / kDumpRecordSize; }
  const uint8_t* video(std::size_t i) const { return bytes.data() + i * kDumpRecordSize; }
  const uint8_t* dac(std::size_t i) const { return video(i) + kScreenBytes; }
};

std::vector<FlashStretch> Analyse(const Records& r, const std::vector<int64_t>& ticks) {
  FlashAnalyser analyser;
  for (std::size_t i = 0; i < r.count(); ++i) analyser.Add(r.video(i), r.dac(i), ticks[i]);
  return analyser.Stretches();
}

TEST(GentleRender, TheExampleLosesItsFlashesAndNothingElse) {
  testing::TempDir dir;
  const fs::path demo = dir / "example";
  ASSERT_EQ(testing::RunProgram({SAVILOMA_EXAMPLE_GENERATOR_PATH, demo.string()}).status, 0);
  for (const char* name : {"plain", "gentle"}) {
    std::vector<std::string> argv = {SAVILOMA_TOOL_PATH, "render",
                                     demo.string(),      "--quiet",
                                     "--vga-dump",       (dir / name).string() + ".vga",
                                     "--audio",          (dir / name).string() + ".wav"};
    if (std::string(name) == "gentle") argv.push_back("--gentle");
    const testing::ProgramRun run = testing::RunProgram(argv);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const Records plain{ReadBytes(dir / "plain.vga")};
  const Records gentle{ReadBytes(dir / "gentle.vga")};
  ASSERT_EQ(plain.count(), gentle.count());
  ASSERT_GT(plain.count(), 1000u);
  // The scan-outs' ticks, from the show itself.
  testing::ShowOptions options;
  std::vector<int64_t> ticks;
  options.on_scanout = [&ticks](const VgaState&, int64_t tick) { ticks.push_back(tick); };
  testing::PlayDemo(demo, options);
  ASSERT_EQ(ticks.size(), plain.count());

  const std::vector<FlashStretch> flashing = Analyse(plain, ticks);
  ASSERT_FALSE(flashing.empty());  // the strobe
  EXPECT_TRUE(Analyse(gentle, ticks).empty());
  std::size_t outside = 0;
  for (std::size_t i = 0; i < plain.count(); ++i) {
    const bool in_stretch = std::any_of(flashing.begin(), flashing.end(), [&](const auto& s) {
      return ticks[i] >= s.start_tick && ticks[i] <= s.end_tick;
    });
    if (in_stretch) continue;
    ++outside;
    ASSERT_TRUE(std::equal(plain.video(i), plain.video(i) + kDumpRecordSize, gentle.video(i)))
        << "record " << i;
  }
  EXPECT_GT(outside, plain.count() / 2);
  EXPECT_EQ(ReadBytes(dir / "plain.wav"), ReadBytes(dir / "gentle.wav"));
}

}  // namespace
}  // namespace sav
