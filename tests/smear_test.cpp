/*
 * Checks SmearBuffer, the in-place filter that sets each picture byte to a quarter of the sum of
 * its four neighbours, against hand-worked values, pictures with one bright byte, and a plain
 * reference loop. FlatPicture builds the simple inputs and At turns a column and row into an
 * offset. The filter reads from the buffer it writes, so a pixel sees new values to its left and
 * above but old ones to its right and below, and the expected numbers depend on that order.
 */
#include "effects/smear.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>

namespace sav {
namespace {

constexpr std::size_t At(int x, int y) {
  return static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x);
}

// A picture of one index everywhere, with every byte outside the picture 0.
std::unique_ptr<Buffer> FlatPicture(uint8_t index) {
  auto buffer = std::make_unique<Buffer>();
  buffer->fill(0);
  std::fill_n(buffer->begin(), kScreenBytes, index);
  return buffer;
}

// The filter as written, one wrapped offset at a time.
void ReferenceSmear(Buffer& b) {
  // Ascending order is part of the result. In a flat picture of 100, offset 0 gives (0 + 100 + 0 +
  // 100) / 4 = 50, and offset 1 then reads that 50: (50 + 100 + 0 + 100) / 4 = 62.
  for (unsigned o = 0; o < kScreenBytes; ++o) {
    // At offset 0, o - 1 wraps round as unsigned and the mask makes it 65,535; o - 320 becomes
    // 65,216.
    const auto at = [&](unsigned offset) { return unsigned{b[offset & 0xFFFF]}; };
    const unsigned sum = at(o - 1) + at(o + 1) + at(o - 320) + at(o + 320);
    b[o] = static_cast<uint8_t>(sum >> 2);
  }
}

TEST(SmearBuffer, FlatPictureSinksAndIsPulledTowardsTheOutside) {
  auto picture = FlatPicture(100);
  const struct {
    int pass;
    std::size_t offset;
    uint8_t value;
  } cases[] = {
      {1, 0, 50},
      {1, 1, 62},
      {1, 32000, 99},
      {1, 63999, 41},
      {1, At(160, 0), 66},
      {1, At(160, 1), 88},
      {1, At(160, 2), 95},
      {1, At(160, 3), 98},
      {1, At(160, 4), 99},
      {1, At(160, 198), 99},
      {1, At(160, 199), 66},
      {2, 32000, 98},
      {2, 0, 35},
      {3, 32000, 97},
      {3, 0, 28},
  };
  int pass = 0;
  for (const auto& c : cases) {
    // The picture only moves forward, so the cases must stay sorted by pass.
    while (pass < c.pass) {
      SmearBuffer(*picture);
      ++pass;
    }
    EXPECT_EQ((*picture)[c.offset], c.value) << "pass " << c.pass << " offset " << c.offset;
  }
}

TEST(SmearBuffer, SingleBrightPixelSpreadsRightAndDown) {
  auto picture = FlatPicture(0);
  (*picture)[At(100, 100)] = 255;
  // (100, 99) and (99, 100) still read the 255 and become 63; the bright pixel then reads those
  // two and becomes 126 / 4 = 31.
  SmearBuffer(*picture);

  // Columns 99..102 of rows 99..102; 15 of them become non-zero.
  const uint8_t expected[4][4] = {
      {0, 63, 15, 3},
      {63, 31, 11, 3},
      {15, 11, 5, 2},
      {3, 3, 2, 1},
  };
  int non_zero = 0;
  for (std::size_t o = 0; o < kBufferSize; ++o) {
    const int x = static_cast<int>(o % 320);
    const int y = static_cast<int>(o / 320);
    const bool inside = x >= 99 && x <= 102 && y >= 99 && y <= 102;
    const uint8_t want = inside ? expected[y - 99][x - 99] : 0;
    EXPECT_EQ((*picture)[o], want) << "pixel (" << x << ", " << y << ")";
    non_zero += (*picture)[o] != 0;
  }
  EXPECT_EQ(non_zero, 15);
}

TEST(SmearBuffer, EdgesReachAcrossRowsAndIntoTheBytesOutside) {
  // One byte of 200 in a picture of 0; the pixels that take it as a neighbour.
  const struct {
    const char* what;
    std::size_t bright;
    std::size_t pixel;
    uint8_t value;
  } cases[] = {
      {"right of column 319 is column 0 below", At(0, 61), At(319, 60), 50},
      {"left of column 0 is column 319 above", At(319, 60), At(0, 61), 9},  // (25 + 12) / 4
      {"left of offset 0 is 65,535", 65535, 0, 50},
      {"above the top row is 65,216..", 65216 + 10, 10, 50},
      {"below the bottom row is 64,000..", 64000, At(0, 199), 50},
      {"right of the last pixel is 64,000", 64000, 63999, 50},
      {"below the last pixel is 64,319", 64319, 63999, 50},
  };
  // In the second case the bright pixel is overwritten before (0, 61) reads it: (319, 59) and
  // (318, 60) become 50, so (319, 60) becomes 25, and (0, 60) takes 50 / 4 = 12 from its left.
  for (const auto& c : cases) {
    auto picture = FlatPicture(0);
    (*picture)[c.bright] = 200;
    SmearBuffer(*picture);
    EXPECT_EQ((*picture)[c.pixel], c.value) << c.what;
  }
}

TEST(SmearBuffer, MatchesTheFilterAsWrittenAndNeverWritesOutside) {
  // The same seed is used again below to recreate the starting bytes.
  std::mt19937 random(11);
  auto picture = std::make_unique<Buffer>();
  for (uint8_t& byte : *picture) byte = static_cast<uint8_t>(random());
  auto reference = std::make_unique<Buffer>(*picture);
  for (int pass = 1; pass <= 3; ++pass) {
    SmearBuffer(*picture);
    ReferenceSmear(*reference);
    ASSERT_EQ(*picture, *reference) << "pass " << pass;
  }
  // The reference never writes past 63,999 either, so this also shows the outside unchanged;
  // make that explicit against the original bytes.
  std::mt19937 again(11);
  for (std::size_t o = 0; o < kBufferSize; ++o) {
    const auto original = static_cast<uint8_t>(again());
    if (o >= kScreenBytes) {
      ASSERT_EQ((*picture)[o], original) << "offset " << o;
    }
  }
}

}  // namespace
}  // namespace sav
