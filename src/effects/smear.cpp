#include "effects/smear.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "effects/effects.h"
#include "effects/scene_wait.h"

namespace sav {

namespace {

constexpr std::size_t kWidth = kScreenWidth;
constexpr std::size_t kGroup = 4;  // pixels that follow from one left neighbour at once
constexpr std::size_t kGroups = kWidth / kGroup;
static_assert(kWidth % kGroup == 0);
// A group's four 16-bit sums are added up as the fields of one 64-bit word, lowest first.
static_assert(std::endian::native == std::endian::little);

// Repeating per position in a group: the weight 4^k of the neighbour sum at position k, and
// 2^(16 - 2(k + 1)), which as the high half of a 16 x 16-bit product shifts right by 2(k + 1).
constexpr std::array<uint16_t, kWidth> MakeGroupTable(int first_shift, int shift_step) {
  std::array<uint16_t, kWidth> table{};
  for (std::size_t x = 0; x < kWidth; ++x) {
    table[x] =
        static_cast<uint16_t>(1u << (first_shift + shift_step * static_cast<int>(x % kGroup)));
  }
  return table;
}
constexpr std::array<uint16_t, kWidth> kWeight = MakeGroupTable(0, 2);
constexpr std::array<uint16_t, kWidth> kShift = MakeGroupTable(14, -2);

}  // namespace

void SmearBuffer(Buffer& buffer) {
  // Each result is the next pixel's left neighbour, so a pass is one serial chain: done pixel
  // by pixel that is an add and a shift per pixel, back to back. It is shortened in two ways.
  //
  // A row's other three neighbours are all known before the row starts (the row above is
  // done, this row and the one below are still old), so their sums s come first, for the
  // whole row at once.
  //
  // With integers, floor((floor(a / 4) + s) / 4) = floor((a + 4 s) / 16). So the k-th pixel of
  // a group of four is (L + t_k) >> 2(k + 1), where L is the left neighbour of the group's
  // first pixel and t_k = s_0 + 4 s_1 + ... + 4^k s_k, which stays below 65,536. The chain then
  // only carries L from group to group, one add and one shift per four pixels; the t_k and the
  // pixels themselves are independent work the compiler vectorises.
  //
  // The wrap of offsets only matters at three places, handled by where the neighbours are
  // read: offset 0 takes its left neighbour from 65,535 and the top row its upper ones from
  // 65,216..65,535. The bottom row's right and lower neighbours reach 64,319 at most.
  uint8_t* b = buffer.data();
  unsigned left = b[kBufferSize - 1];
  std::array<uint16_t, kWidth> weighted;
  std::array<uint16_t, kWidth> prefix;      // t_k of each group, four 16-bit fields to a word
  std::array<uint16_t, kWidth> group_left;  // L of each pixel's group
  for (std::size_t y = 0; y < kScreenHeight; ++y) {
    uint8_t* row = b + y * kWidth;
    const uint8_t* above = y == 0 ? b + (kBufferSize - kWidth) : row - kWidth;
    const uint8_t* right = row + 1;
    const uint8_t* below = row + kWidth;
    for (std::size_t x = 0; x < kWidth; ++x) {
      const auto sum = static_cast<uint16_t>(right[x] + above[x] + below[x]);
      weighted[x] = static_cast<uint16_t>(sum * kWeight[x]);
    }
    for (std::size_t g = 0; g < kGroups; ++g) {
      // The running sums of a group's four fields; none carries into the next field.
      uint64_t t;
      std::memcpy(&t, &weighted[g * kGroup], sizeof t);
      t += t << 16;
      t += t << 32;
      std::memcpy(&prefix[g * kGroup], &t, sizeof t);
      const uint64_t l = left * 0x0001000100010001u;
      std::memcpy(&group_left[g * kGroup], &l, sizeof l);
      left = (left + static_cast<unsigned>(t >> 48)) >> 8;
    }
    for (std::size_t x = 0; x < kWidth; ++x) {
      const auto a = static_cast<uint16_t>(group_left[x] + prefix[x]);
      row[x] = static_cast<uint8_t>((uint32_t{a} * kShift[x]) >> 16);
    }
  }
}

void EffectSmear(uint8_t scene) {
  CopyBuffer(PictureBuf(), VideoSeg());
  UploadPalette();
  WaitRow(32);
  for (;;) {
    SmearBuffer(PictureBuf());
    CopyBuffer(PictureBuf(), VideoSeg());
    WaitRetrace();
    if (SceneEnded(scene)) return;
  }
}

}  // namespace sav
