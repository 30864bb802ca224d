// Damaged and random demos: whatever the bytes, the show ends in one of its orderly ways.
#include <gtest/gtest.h>

#include <random>

#include "fixtures/demo.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::TempDir;

bool EndsInAnOrderlyWay(const testing::ShowRun& run) {
  const std::string& c = run.console;
  return c.find("jotta sin") != std::string::npos ||         // credits
         c.find("Demo keskeytetty") != std::string::npos ||  // ESC or the time limit
         c.find("MIDAS Error: ") != std::string::npos ||
         c.find("Runtime error ") != std::string::npos;
}

TEST(Robustness, RandomSceneFilesAndPictures) {
  std::mt19937 random(1234);
  auto byte = [&] { return static_cast<uint8_t>(random() & 255); };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2}, 1, 255));
    // Four pictures: a good one, a cut one, random bytes, and nothing but a header.
    std::vector<uint8_t> pixels(64000);
    for (auto& p : pixels) p = byte();
    PcxPalette palette;
    for (auto& p : palette) p = byte();
    const Bytes good = EncodePcx(pixels, palette);
    WriteBytes(dir / "K0", good);
    WriteBytes(dir / "K1", Truncated(good, random() % good.size()));
    Bytes noise(random() % 90000);
    for (auto& b : noise) b = byte();
    WriteBytes(dir / "K2", noise);
    WriteBytes(dir / "K3", PcxHeader(320, 200));

    std::vector<uint8_t> scene = writers::SceneFileBytes("MUSA.S3M", {});
    for (std::size_t at = 15; at < scene.size(); ++at) {
      // Mostly the values that mean something, so that shows get somewhere.
      const uint32_t r = random() % 16;
      scene[at] = r < 6    ? static_cast<uint8_t>(r % 3)
                  : r < 9  ? static_cast<uint8_t>('K')
                  : r < 12 ? static_cast<uint8_t>('0' + random() % 4)
                  : r < 14 ? static_cast<uint8_t>(random() % 8)
                           : byte();
    }
    WriteBytes(dir / "SL.SEG", scene);
    testing::ShowOptions options;
    options.max_seconds = 3;
    testing::ShowRun run = testing::PlayDemo(dir.path(), options);
    EXPECT_TRUE(EndsInAnOrderlyWay(run)) << run.console;
  }
}

TEST(Robustness, DamagedModules) {
  std::mt19937 random(99);
  const std::vector<uint8_t> module = WriteS3m(SimpleSong({0, 1, 254, 0, 255, 1}));
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> damaged = module;
    const int flips = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < flips; ++i) {
      // Spare the signature now and then so that the damage reaches the module's insides.
      const std::size_t at = 48 + random() % (damaged.size() - 48);
      damaged[at] = static_cast<uint8_t>(random());
    }
    if (round % 3 == 0) damaged.resize(48 + random() % (damaged.size() - 48));
    TempDir dir;
    WriteBytes(dir / "MUSA.S3M", damaged);
    WriteBytes(dir / "SL.SEG",
               writers::SceneFileBytes("MUSA.S3M", {writers::Empty(), writers::End()}));
    testing::ShowOptions options;
    options.max_seconds = 2;
    testing::ShowRun run = testing::PlayDemo(dir.path(), options);
    EXPECT_TRUE(EndsInAnOrderlyWay(run)) << run.console;
  }
}

}  // namespace
}  // namespace sav
