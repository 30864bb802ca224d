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

// Repeating per position in a group: the weight 4^k of the neighbour sum at position k.
constexpr std::array<uint16_t, kWidth> MakeWeights() {
  std::array<uint16_t, kWidth> table{};
  for (std::size_t x = 0; x < kWidth; ++x) {
    table[x] = static_cast<uint16_t>(1u << (2 * (x % kGroup)));
  }
  return table;
}
constexpr std::array<uint16_t, kWidth> kWeight = MakeWeights();

// A group's four pixels from its four 16-bit sums L + t_k: field k shifted right by 2(k + 1),
// which puts pixel k at bits 18k + 2 of the word.
uint32_t GroupPixels(uint64_t sums) {
  return static_cast<uint32_t>((sums >> 2) & 0xFFu) |
         static_cast<uint32_t>((sums >> 12) & 0xFF00u) |
         static_cast<uint32_t>((sums >> 22) & 0xFF0000u) |
         static_cast<uint32_t>((sums >> 32) & 0xFF000000u);
}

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
  // only carries L from group to group, one add and one shift per four pixels; the sums s are
  // work the compiler vectorises, and the t_k and the pixels are made four at once, as the
  // 16-bit fields of a word, off the chain.
  //
  // The wrap of offsets only matters at three places, handled by where the neighbours are
  // read: offset 0 takes its left neighbour from 65,535 and the top row its upper ones from
  // 65,216..65,535. The bottom row's right and lower neighbours reach 64,319 at most.
  uint8_t* b = buffer.data();
  unsigned left = b[kBufferSize - 1];
  std::array<uint16_t, kWidth> weighted;
  for (std::size_t y = 0; y < kScreenHeight; ++y) {
    uint8_t* row = b + y * kWidth;
    const uint8_t* above = y == 0 ? b + (kBufferSize - kWidth) : row - kWidth;
    const uint8_t* right = row + 1;
    const uint8_t* below = row + kWidth;
    for (std::size_t x = 0; x < kWidth; ++x) {
      const auto sum = static_cast<uint16_t>(right[x] + above[x] + below[x]);
      weighted[x] = static_cast<uint16_t>(sum * kWeight[x]);
    }
    // A group's pixels are made in the same pass as its prefix sums. As a pass of their own
    // over stored sums they vectorise, and on the desktop the smear is then some 40% quicker;
    // but WebAssembly has no high-half multiply to take them out with, and there the stores and
    // loads between two passes cost more: one pass is a third quicker in the page, where a
    // preview's way to a late scene runs thousands of these frames.
    for (std::size_t g = 0; g < kGroups; ++g) {
      // The running sums of a group's four fields; none carries into the next field.
      uint64_t t;
      std::memcpy(&t, &weighted[g * kGroup], sizeof t);
      t += t << 16;
      t += t << 32;
      const uint32_t pixels = GroupPixels(t + left * 0x0001000100010001u);
      std::memcpy(row + g * kGroup, &pixels, sizeof pixels);
      left = (left + static_cast<unsigned>(t >> 48)) >> 8;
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
