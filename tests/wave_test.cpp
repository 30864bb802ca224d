#include "effects/wave.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include "screen/tables.h"

namespace sav {
namespace {

class WaveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildTables(); }
};

// The source offset of every output pixel: renders two pictures whose bytes are the low and
// the high byte of their own offset.
std::vector<uint16_t> SourceOffsets(int16_t phase) {
  auto low = std::make_unique<Buffer>();
  auto high = std::make_unique<Buffer>();
  for (std::size_t o = 0; o < kBufferSize; ++o) {
    (*low)[o] = static_cast<uint8_t>(o);
    (*high)[o] = static_cast<uint8_t>(o >> 8);
  }
  auto frame_low = std::make_unique<Buffer>();
  auto frame_high = std::make_unique<Buffer>();
  RenderWave(phase, *low, *frame_low);
  RenderWave(phase, *high, *frame_high);
  std::vector<uint16_t> offsets(kScreenBytes);
  for (std::size_t i = 0; i < kScreenBytes; ++i) {
    offsets[i] = static_cast<uint16_t>((*frame_high)[i] << 8 | (*frame_low)[i]);
  }
  return offsets;
}

// The offset formula pixel by pixel, for a phase that grows without bound, reading the wave
// array as a ring. Up to phase 3,300 no index reaches the ring's end.
uint16_t ReferenceOffset(long phase, int x, int y) {
  const auto element = [](long i) {
    return long{Tables.wave.at(static_cast<std::size_t>(i % 7000))};
  };
  const long b = element(phase + x);
  const long a = element(3500 + phase + y - x);
  return static_cast<uint16_t>(((x + b) * 320 + (y + a)) & 0xFFFF);
}

void ExpectMatchesReference(int16_t phase, long reference_phase) {
  const std::vector<uint16_t> offsets = SourceOffsets(phase);
  int mismatches = 0;
  for (int y = 0; y < kScreenHeight && mismatches < 5; ++y) {
    for (int x = 0; x < kScreenWidth && mismatches < 5; ++x) {
      const uint16_t want = ReferenceOffset(reference_phase, x, y);
      const uint16_t got = offsets[static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)];
      if (got != want) {
        ++mismatches;
        ADD_FAILURE() << "phase " << phase << " pixel (" << x << ", " << y << "): offset " << got
                      << ", want " << want;
      }
    }
  }
}

TEST_F(WaveTest, PixelsTakeTheirKnownOffsets) {
  const struct {
    int16_t phase;
    int x;
    int y;
    uint16_t offset;
  } cases[] = {
      {300, 0, 0, 619},      // picture row 1, column 299
      {300, 319, 0, 37188},  // WaveTabY at -19; the sum 102,724 wraps
      {300, 0, 199, 917},    // bottom left
      {300, 200, 0, 64662},  // past the picture
      {310, 0, 0, 303},      // second frame
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        SourceOffsets(c.phase)[static_cast<std::size_t>(c.y) * 320 + static_cast<std::size_t>(c.x)],
        c.offset)
        << "phase " << c.phase << " pixel (" << c.x << ", " << c.y << ")";
  }
}

TEST_F(WaveTest, FramesOfTheFirstRunMatchTheOffsetFormula) {
  // First and second frame, the first to read WaveTabX past its end, and the last exact one.
  for (int phase : {300, 310, 3190, 3300}) {
    ExpectMatchesReference(static_cast<int16_t>(phase), phase);
  }
}

TEST_F(WaveTest, WritesOnlyThePictureAreaAndLeavesThePictureAlone) {
  std::mt19937 random(7);
  auto picture = std::make_unique<Buffer>();
  for (uint8_t& byte : *picture) byte = static_cast<uint8_t>(random());
  const Buffer before = *picture;
  auto frame = std::make_unique<Buffer>();
  for (uint8_t& byte : *frame) byte = static_cast<uint8_t>(random());
  const Buffer frame_before = *frame;

  RenderWave(kWaveStartPhase, *picture, *frame);

  EXPECT_EQ(*picture, before);
  for (std::size_t o = kScreenBytes; o < kBufferSize; ++o) {
    ASSERT_EQ((*frame)[o], frame_before[o]) << "offset " << o;
  }
}

TEST_F(WaveTest, LongRunKeepsFlowingWithinTheWaveArray) {
  // The phase as it would grow unbounded; the effect's own stays in 0..6999 and must mean the
  // same frame.
  constexpr long kFrames = 100000;
  // Phases around each place where an index passes the end of the wave array: the diagonal
  // term from 3,310 (all of it from 3,820), the column term from 6,690, and back to 0.
  const std::vector<int16_t> boundaries = {3300, 3310, 3810, 3820, 6680, 6690, 6990, 0};
  std::vector<bool> rendered(boundaries.size(), false);

  int16_t phase = kWaveStartPhase;
  for (long n = 0; n < kFrames; ++n) {
    const long unbounded = 300 + 10 * n;
    ASSERT_EQ(phase, unbounded % 7000) << "frame " << n;
    for (std::size_t i = 0; i < boundaries.size(); ++i) {
      if (!rendered[i] && phase == boundaries[i]) {
        rendered[i] = true;
        ExpectMatchesReference(phase, unbounded);
      }
    }
    if (n == kFrames - 1) ExpectMatchesReference(phase, unbounded);
    phase = NextWavePhase(phase);
  }
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    EXPECT_TRUE(rendered[i]) << "phase " << boundaries[i] << " never came";
  }
}

TEST_F(WaveTest, AnyPhaseIsTakenModuloTheWaveArray) {
  ExpectMatchesReference(-32768, -32768 + 5 * 7000);
  ExpectMatchesReference(32767, 32767 % 7000);
}

}  // namespace
}  // namespace sav
