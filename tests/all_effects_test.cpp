// A demo with all seven effects, played whole: each moving effect draws exactly one new frame
// per scan-out, and each frame is the one its renderer gives for that step.
#include <gtest/gtest.h>

#include <map>

#include "effects/rotozoom.h"
#include "effects/smear.h"
#include "effects/wave.h"
#include "fixtures/demo.h"
#include "screen/tables.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::Frame;
using writers::Picture;

// A picture with detail everywhere: the smear keeps changing it for many passes.
std::vector<uint8_t> Pixels() {
  std::vector<uint8_t> pixels(64000);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t x = i % 320, y = i / 320;
    pixels[i] = static_cast<uint8_t>((x * x + y * 3 + (x ^ y)) & 255);
  }
  return pixels;
}

Buffer PictureBuffer() {
  Buffer b{};
  std::vector<uint8_t> pixels = Pixels();
  std::copy(pixels.begin(), pixels.end(), b.begin());
  return b;
}

bool SameVisible(const Frame& f, const Buffer& b) {
  return std::equal(f.video.begin(), f.video.end(), b.begin());
}

TEST(AllEffects, MovingEffectsDrawOneNewFramePerScanout) {
  testing::TempDir dir;
  // Speed 2 at tempo 250: a pattern every 1.28 s.
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2, 3, 4, 5, 6, 7}, 2, 250));
  PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 5);
  WriteBytes(dir / "KUVA.PCX", EncodePcx(Pixels(), palette));
  std::vector<writers::SceneRecord> scenes;
  for (uint8_t effect = 0; effect < 7; ++effect) scenes.push_back(Picture("KUVA.PCX", effect));
  scenes.push_back(writers::End());
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", scenes));

  testing::ShowOptions options;
  options.keep_frames = true;
  options.max_seconds = 30;
  testing::ShowRun run = testing::PlayDemo(dir.path(), options);
  ASSERT_EQ(run.status, 0);
  ASSERT_FALSE(run.time_limit_reached);
  EXPECT_NE(run.console.find("jotta sin"), std::string::npos);

  // Scene n runs from about (n - 1) x 1.28 s to n x 1.28 s; the frames of scenes 4 to 6.
  BuildTables();
  const Buffer picture = PictureBuffer();
  auto frames_of_scene = [&](int n) {
    std::vector<const Frame*> frames;
    for (const Frame& f : run.frames) {
      const double t = static_cast<double>(f.tick) / kTicksPerSecond;
      if (t > (n - 1) * 1.28 + 0.02 && t < n * 1.28 - 0.02) frames.push_back(&f);
    }
    return frames;
  };

  // Wave: scan-out i of the scene shows phase 300 + 10 i.
  {
    std::vector<const Frame*> frames = frames_of_scene(4);
    ASSERT_GT(frames.size(), 80u);
    Buffer expected{};
    int16_t phase = kWaveStartPhase;
    std::size_t first = 0;
    for (; first < 4; ++first) {  // find the scene's first frame among the first few
      RenderWave(static_cast<int16_t>(phase + 10 * first), picture, expected);
      if (SameVisible(*frames[0], expected)) break;
    }
    ASSERT_LT(first, 4u);
    phase = static_cast<int16_t>(phase + 10 * first);
    for (const Frame* f : frames) {
      RenderWave(phase, picture, expected);
      ASSERT_TRUE(SameVisible(*f, expected)) << "phase " << phase;
      phase = NextWavePhase(phase);
    }
  }

  // Smear: after row 32 of its pattern, every scan-out shows one more pass.
  {
    std::vector<const Frame*> frames = frames_of_scene(5);
    Buffer smeared = picture;
    int passes = 0;
    for (const Frame* f : frames) {
      if (SameVisible(*f, smeared)) continue;  // the same pass, or the unchanged picture
      SmearBuffer(smeared);
      ++passes;
      ASSERT_TRUE(SameVisible(*f, smeared)) << "pass " << passes;
    }
    // Rows 32..63 are 0.64 s: some 44 scan-outs, each one pass.
    EXPECT_GE(passes, 43);
    EXPECT_LE(passes, 46);
  }

  // Rotozoom: scan-out i shows path index 2 i.
  {
    std::vector<const Frame*> frames = frames_of_scene(6);
    Buffer texture{};
    BuildTexture(picture, texture);
    Buffer expected{};
    uint8_t f = 0;
    std::size_t matched = 0;
    for (const Frame* frame : frames) {
      for (int tries = 0; tries < 3 && matched == 0; ++tries) {  // locate the first frame
        const TexturePoint c = RotozoomCentre(f);
        RenderRotozoom(c.u, c.v, kRotozoomScale, kRotozoomAngle, texture, expected);
        if (SameVisible(*frame, expected)) break;
        f = static_cast<uint8_t>(f + kRotozoomPathStep);
      }
      const TexturePoint c = RotozoomCentre(f);
      RenderRotozoom(c.u, c.v, kRotozoomScale, kRotozoomAngle, texture, expected);
      ASSERT_TRUE(SameVisible(*frame, expected)) << "path index " << int{f};
      f = static_cast<uint8_t>(f + kRotozoomPathStep);
      ++matched;
    }
    EXPECT_GT(matched, 80u);
  }
}

}  // namespace
}  // namespace sav
