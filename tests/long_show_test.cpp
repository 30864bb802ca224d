// Ten minutes of virtual time through all seven effects: nothing runs off the end of a table,
// a buffer or the song over a long scene (the sanitizer build watches), the moving effects are
// still moving at the end of theirs, and the show ends with the credits on time.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "fixtures/demo.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

// Speed 67 at tempo 125: a row lasts 1.34 s, a pattern 85.76 s, seven of them 600.32 s.
constexpr double kPatternSeconds = 64 * 67 * 2.5 / 125;

uint64_t HashOf(const VgaState& vga) {
  const std::string_view video(reinterpret_cast<const char*>(vga.video.data()), kScreenBytes);
  const std::string_view dac(reinterpret_cast<const char*>(vga.dac.data()), vga.dac.size());
  return std::hash<std::string_view>{}(video)*31 + std::hash<std::string_view>{}(dac);
}

TEST(LongShow, TenMinutesThroughEveryEffectEndWithTheCreditsOnTime) {
  testing::TempDir dir;
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2, 3, 4, 5, 6, 7}, 67, 125));
  std::vector<uint8_t> pixels(64000);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>((i % 320) * (i / 320) + (i >> 7));
  }
  PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
  WriteBytes(dir / "KUVA.PCX", EncodePcx(pixels, palette));
  std::vector<writers::SceneRecord> scenes;
  for (uint8_t effect = 0; effect < 7; ++effect)
    scenes.push_back(writers::Picture("KUVA.PCX", effect));
  scenes.push_back(writers::End());
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", scenes));

  // Per scene: scan-outs in its last 10 s, and how many of them differed from the one before.
  struct Tail {
    int scanouts = 0;
    int changed = 0;
  };
  std::array<Tail, 8> tails{};
  uint64_t last_hash = 0;
  testing::ShowOptions options;
  options.max_seconds = 7 * kPatternSeconds + 5;
  options.on_scanout = [&](const VgaState& vga, int64_t tick) {
    const double t = static_cast<double>(tick) / kTicksPerSecond;
    const auto scene = static_cast<std::size_t>(t / kPatternSeconds) + 1;
    const uint64_t hash = HashOf(vga);
    const double until_end = static_cast<double>(scene) * kPatternSeconds - t;
    if (scene < tails.size() && until_end > 0.5 && until_end < 10.5) {
      ++tails[scene].scanouts;
      if (hash != last_hash) ++tails[scene].changed;
    }
    last_hash = hash;
  };
  const testing::ShowRun run = testing::PlayDemo(dir.path(), options);

  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_FALSE(run.time_limit_reached);
  EXPECT_NE(run.console.find("jotta sin"), std::string::npos);
  const double end = static_cast<double>(run.end_tick) / kTicksPerSecond;
  EXPECT_GT(end, 7 * kPatternSeconds);
  EXPECT_LT(end, 7 * kPatternSeconds + 0.5);
  EXPECT_GT(run.scanouts, static_cast<int64_t>(7 * kPatternSeconds * 70));

  // Wave (4) and rotozoom (6) draw a new frame at every scan-out, to the very end.
  for (std::size_t scene : {4u, 6u}) {
    SCOPED_TRACE(scene);
    EXPECT_GT(tails[scene].scanouts, 690);
    EXPECT_GE(tails[scene].changed, tails[scene].scanouts - 1);
  }
}

}  // namespace
}  // namespace sav
