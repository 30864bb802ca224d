/*
 * Checks the rotozoomer against worked numbers and a plain reference loop. A 320 by 200 picture is
 * squeezed into a 256 by 256 texture, which a frame then walks with 16-bit coordinates: the high
 * byte picks the texel, the low byte is the fraction, and overflow wraps, so the texture repeats.
 * The tests follow that path from the texture through the steps and the centre to whole frames.
 */
#include "effects/rotozoom.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <set>

#include "screen/tables.h"

namespace sav {
namespace {

// BuildTables runs once, before the first test of this fixture. The texture test is a plain TEST,
// so it must not count on the tables.
class RotozoomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildTables(); }
};

struct Texel {
  int row;
  int column;
};

// Which texel every pixel shows: renders a texture of row numbers and one of column numbers.
std::unique_ptr<std::array<Texel, kScreenBytes>> TexelsShown(uint16_t cu, uint16_t cv,
                                                             uint16_t scale, uint8_t angle) {
  // A texel's offset is row * 256 + column: offset 515 holds 2 in one texture and 3 in the other.
  // Both renders take the same arguments, so a pixel's two values belong to one texel.
  auto rows = std::make_unique<Buffer>();
  auto columns = std::make_unique<Buffer>();
  for (std::size_t t = 0; t < kBufferSize; ++t) {
    (*rows)[t] = static_cast<uint8_t>(t >> 8);
    (*columns)[t] = static_cast<uint8_t>(t);
  }
  auto row_frame = std::make_unique<Buffer>();
  auto column_frame = std::make_unique<Buffer>();
  RenderRotozoom(cu, cv, scale, angle, *rows, *row_frame);
  RenderRotozoom(cu, cv, scale, angle, *columns, *column_frame);
  auto shown = std::make_unique<std::array<Texel, kScreenBytes>>();
  for (std::size_t i = 0; i < kScreenBytes; ++i)
    (*shown)[i] = {(*row_frame)[i], (*column_frame)[i]};
  return shown;
}

TEST(BuildTexture, TakesTheNearestPictureRowAndColumn) {
  // A picture whose pixels name their own row and column.
  auto rows = std::make_unique<Buffer>();
  // A column can reach 319, too much for a byte, so it is split over two textures: 319 is low 63
  // and high 1.
  auto columns_low = std::make_unique<Buffer>();
  auto columns_high = std::make_unique<Buffer>();
  for (std::size_t o = 0; o < kBufferSize; ++o) {
    (*rows)[o] = static_cast<uint8_t>(o / 320);
    (*columns_low)[o] = static_cast<uint8_t>(o % 320);
    (*columns_high)[o] = static_cast<uint8_t>((o % 320) >> 8);
  }
  auto row_texture = std::make_unique<Buffer>();
  auto low_texture = std::make_unique<Buffer>();
  auto high_texture = std::make_unique<Buffer>();
  BuildTexture(*rows, *row_texture);
  BuildTexture(*columns_low, *low_texture);
  BuildTexture(*columns_high, *high_texture);
  const auto row_of = [&](int i, int j) { return int{(*row_texture)[i * 256 + j]}; };
  const auto column_of = [&](int i, int j) {
    return (*high_texture)[i * 256 + j] << 8 | (*low_texture)[i * 256 + j];
  };

  const struct {
    int i;
    int j;
    int row;
    int column;
  } cases[] = {
      {0, 0, 0, 0},     {16, 0, 13, 0},  // 12.5 rounds up
      {0, 2, 0, 3},                      // 2.5 rounds up
      {255, 0, 199, 0}, {0, 255, 0, 319}, {255, 255, 199, 319}, {3, 4, 2, 5}, {20, 1, 16, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row_of(c.i, c.j), c.row) << "texel (" << c.i << ", " << c.j << ")";
    EXPECT_EQ(column_of(c.i, c.j), c.column) << "texel (" << c.i << ", " << c.j << ")";
  }

  // Every texel takes its row's row and its column's column.
  std::multiset<int> rows_used;
  std::set<int> columns_used;
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      ASSERT_EQ(row_of(i, j), row_of(i, 0)) << i << ", " << j;
      ASSERT_EQ(column_of(i, j), column_of(0, j)) << i << ", " << j;
    }
    rows_used.insert(row_of(i, 0));
    columns_used.insert(column_of(0, i));
  }
  // All 200 rows, 56 of them twice; 256 columns, skipping every fifth from 2 on.
  int twice = 0;
  for (int r = 0; r < 200; ++r) {
    EXPECT_GE(rows_used.count(r), 1u) << "row " << r;
    twice += rows_used.count(r) == 2;
  }
  EXPECT_EQ(twice, 56);
  // Texel rows 2 and 3 fall at 1.56 and 2.34, both nearest to 2; rows 6 and 7 fall at 4.69 and
  // 5.47, both nearest to 5.
  EXPECT_EQ(rows_used.count(2), 2u);
  EXPECT_EQ(rows_used.count(5), 2u);
  // Four texel columns span five picture columns: 0, 1.25, 2.5 and 3.75 round to 0, 1, 3 and 4, so
  // 2 is passed over.
  for (int c = 0; c < 320; ++c) EXPECT_EQ(columns_used.count(c) == 0, c % 5 == 2) << "column " << c;
}

// Scale 256 is one texel a pixel, the step down is scale * 307 / 256, and 256 angles make a full
// turn. Half a turn gives -79,820 / 256 = -311.8, which must become -311; an arithmetic shift
// would give -312.
TEST_F(RotozoomTest, StepsTruncateTowardZeroAndKeepSixteenBits) {
  const struct {
    uint16_t scale;
    uint8_t angle;
    RotozoomSteps steps;
  } cases[] = {
      {260, 0, {260, 0, 0, 311}},      // 79,820 / 256 = 311.8
      {256, 0, {256, 0, 0, 307}},      // one texel across, 1.2 down
      {260, 128, {-260, 0, 0, -311}},  // not -312
      {256, 64, {0, 256, -307, 0}},    // a quarter turn
      {65535, 0, {-1, 0, 0, 13054}},   // 65,535 and 78,590 keep their low 16 bits
  };
  for (const auto& c : cases) {
    const RotozoomSteps s = ComputeRotozoomSteps(c.scale, c.angle);
    EXPECT_EQ(s.du, c.steps.du) << c.scale << ", " << int{c.angle};
    EXPECT_EQ(s.dv, c.steps.dv) << c.scale << ", " << int{c.angle};
    EXPECT_EQ(s.du_row, c.steps.du_row) << c.scale << ", " << int{c.angle};
    EXPECT_EQ(s.dv_row, c.steps.dv_row) << c.scale << ", " << int{c.angle};
  }
}

// The circle has its middle at texel (128, 128) and a radius of 128. At f 32 both coordinates are
// 128 + 90.5 = 218.5 texels, and 218.5 * 256 = 55,936; at f 64 u reaches 65,536, which wraps to 0.
TEST_F(RotozoomTest, CentreTravelsACircle) {
  const struct {
    uint8_t f;
    uint16_t cu;
    uint16_t cv;
  } cases[] = {
      {0, 32768, 0},  // column 128, row 0 (= 256)
      {32, 55936, 55936},
      {64, 0, 32768},
      {128, 32768, 0},  // row 0 and row 256 coincide
  };
  for (const auto& c : cases) {
    const TexturePoint centre = RotozoomCentre(c.f);
    EXPECT_EQ(centre.u, c.cu) << "f " << int{c.f};
    EXPECT_EQ(centre.v, c.cv) << "f " << int{c.f};
  }
}

TEST_F(RotozoomTest, FirstFrameShowsItsKnownTexels) {
  const TexturePoint centre = RotozoomCentre(0);
  const TexturePoint origin =
      FindRotozoomOrigin(centre.u, centre.v, ComputeRotozoomSteps(kRotozoomScale, kRotozoomAngle));
  // The origin lies one step before the first pixel: u 56,704 is column 221.5, yet pixel 0 shows
  // column 222, since the step comes before the read.
  EXPECT_EQ(origin.u, 56704);
  EXPECT_EQ(origin.v, 34436);

  const auto shown = TexelsShown(centre.u, centre.v, kRotozoomScale, kRotozoomAngle);
  const Texel top_left = (*shown)[0];
  EXPECT_EQ(top_left.row, 134);
  EXPECT_EQ(top_left.column, 222);
  // Pixel 159 is 160 steps across from the origin, and row 100 is 100 steps down: there the walk
  // meets the centre.
  const Texel middle = (*shown)[100 * 320 + 159];
  EXPECT_EQ(middle.row, 0);
  EXPECT_EQ(middle.column, 128);
}

TEST_F(RotozoomTest, FramesMatchSteppingPixelByPixel) {
  std::mt19937 random(5);
  auto texture = std::make_unique<Buffer>();
  for (uint8_t& byte : *texture) byte = static_cast<uint8_t>(random());
  const struct {
    uint16_t cu;
    uint16_t cv;
    uint16_t scale;
    uint8_t angle;
  } cases[] = {
      // Unturned: block copies at 260 and 256; texel by texel where columns repeat (100),
      // skip (512) or run backwards (angle 128).
      {32768, 0, 260, 0},
      {40000, 30000, 256, 0},
      {5, 65000, 100, 0},
      {1000, 2000, 512, 0},
      {0, 32768, 260, 128},
      // Turned.
      {12345, 54321, 256, 37},
      {65535, 1, 1000, 200},
      {100, 200, 65535, 77},
      {32768, 32768, 256, 64},
  };
  for (const auto& c : cases) {
    auto frame = std::make_unique<Buffer>();
    // Random bytes make undrawn pixels show up as mismatches, and writes past the screen as
    // differences from the copy.
    for (uint8_t& byte : *frame) byte = static_cast<uint8_t>(random());
    const Buffer before = *frame;
    RenderRotozoom(c.cu, c.cv, c.scale, c.angle, *texture, *frame);

    const RotozoomSteps s = ComputeRotozoomSteps(c.scale, c.angle);
    TexturePoint start = FindRotozoomOrigin(c.cu, c.cv, s);
    int mismatches = 0;
    for (int y = 0; y < 200; ++y) {
      uint16_t u = start.u;
      uint16_t v = start.v;
      for (int x = 0; x < 320; ++x) {
        u = static_cast<uint16_t>(u + s.du);
        v = static_cast<uint16_t>(v + s.dv);
        const uint8_t want = (*texture)[(v >> 8) * 256 + (u >> 8)];
        // Only the first five mismatches are reported, to keep the output short; one is enough to
        // fail.
        if ((*frame)[static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)] != want &&
            ++mismatches <= 5) {
          ADD_FAILURE() << "angle " << int{c.angle} << " pixel (" << x << ", " << y << ")";
        }
      }
      start.u = static_cast<uint16_t>(start.u + s.du_row);
      start.v = static_cast<uint16_t>(start.v + s.dv_row);
    }
    for (std::size_t o = kScreenBytes; o < kBufferSize; ++o) {
      ASSERT_EQ((*frame)[o], before[o]) << "offset " << o;
    }
  }
}

}  // namespace
}  // namespace sav
