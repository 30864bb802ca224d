// The WAV file the renderer writes its audio to.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures/demo.h"
#include "output/capture/wav_file.h"

namespace sav {
namespace {

// Writes known 16-bit stereo samples through WavFile, then reads the finished file back as bytes
// and checks its header and samples. Ramp makes the samples and ExpectWav compares the file with
// them, through little-endian readers that do not depend on the host's byte order. Each file is
// read back only after Close or the destructor has run, because the header sizes are expected to
// be final only then.
uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

std::vector<int16_t> Ramp(std::size_t frames, int start) {
  std::vector<int16_t> v(frames * 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Odd entries, the right channel, are shifted by half the 16-bit range so that swapped
    // channels show up, and the cast wraps larger values. Ramp(3, 100) begins 100, -32631, 174,
    // -32557.
    v[i] = static_cast<int16_t>(start + static_cast<int>(i) * 37 - 32768 * (i % 2));
  }
  return v;
}

void ExpectWav(const std::vector<uint8_t>& b, const std::vector<int16_t>& samples) {
  // Asserted first, because the reads below would run past the end of a shorter file. For 5003
  // frames the size is 44 + 10006 * 2 = 20056, with 20048 at offset 4 and 20012 at offset 40.
  ASSERT_EQ(b.size(), 44 + samples.size() * 2);
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(Le32(b, 16), 16u);
  EXPECT_EQ(Le16(b, 20), 1);  // PCM
  EXPECT_EQ(Le16(b, 22), 2);  // stereo
  EXPECT_EQ(Le32(b, 24), 44100u);
  EXPECT_EQ(Le32(b, 28), 44100u * 4);
  EXPECT_EQ(Le16(b, 32), 4);
  EXPECT_EQ(Le16(b, 34), 16);
  EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
  EXPECT_EQ(Le32(b, 40), samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(static_cast<int16_t>(Le16(b, 44 + 2 * i)), samples[i]) << i;
  }
}

TEST(WavFile, StreamsFramesAndPatchesTheHeaderAtClose) {
  testing::TempDir dir;
  const std::vector<int16_t> a = Ramp(3, 100), b = Ramp(5000, -7), c = Ramp(0, 0);
  WavFile wav;
  ASSERT_TRUE(wav.Open(dir / "out.wav"));
  EXPECT_TRUE(wav.Write(a.data(), 3));
  EXPECT_TRUE(wav.Write(b.data(), 5000));  // longer than the writer's own block
  EXPECT_TRUE(wav.Write(c.data(), 0));
  EXPECT_EQ(wav.frames(), 5003u);
  ASSERT_TRUE(wav.Close());
  std::vector<int16_t> all = a;
  all.insert(all.end(), b.begin(), b.end());
  ExpectWav(ReadBytes(dir / "out.wav"), all);
}

TEST(WavFile, AnEmptyStreamAndAnUnclosedOneAreStillValidFiles) {
  testing::TempDir dir;
  {
    WavFile wav;
    ASSERT_TRUE(wav.Open(dir / "empty.wav"));
    ASSERT_TRUE(wav.Close());
  }
  ExpectWav(ReadBytes(dir / "empty.wav"), {});
  const std::vector<int16_t> a = Ramp(10, 5);
  {
    WavFile wav;
    ASSERT_TRUE(wav.Open(dir / "dropped.wav"));
    wav.Write(a.data(), 10);
  }  // the destructor closes it
  ExpectWav(ReadBytes(dir / "dropped.wav"), a);
}

TEST(WavFile, AFileThatCannotBeCreatedFailsEveryStep) {
  testing::TempDir dir;
  WavFile wav;
  // The parent directories are missing, and Open must fail rather than create them.
  EXPECT_FALSE(wav.Open(dir / "no" / "such" / "dir.wav"));
  const int16_t frame[2] = {1, 2};
  EXPECT_FALSE(wav.Write(frame, 1));
  EXPECT_FALSE(wav.Close());
}

}  // namespace
}  // namespace sav
