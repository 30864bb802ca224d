#include "effects/wave.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "effects/effects.h"
#include "effects/scene_wait.h"
#include "screen/tables.h"

namespace sav {

// Taken literally, a frame reads wave-array elements P + x and 3,500 + P + y - x with P growing
// without bound, which leaves the array after 301 frames (P = 3,300) and overflows the 16-bit P
// later still. Here the wave array is a ring: every index is taken modulo its 7,000 elements.
// Up to P = 3,300 no index reaches the end, so those frames are exactly the literal ones.
// Beyond that the waves keep flowing at the same speed; the only discontinuity is the join
// from the end of WaveTabY to the start of WaveTabX, which travels through the picture just
// like the join from WaveTabX to WaveTabY that the first frames already show. As the indices
// are taken modulo the ring, reducing P itself modulo 7,000 changes no pixel and keeps it in
// 16 bits; 7,000 being a multiple of the step, the phases repeat every 700 frames.

namespace {

constexpr int kColumns = kScreenWidth;
constexpr int kRows = kScreenHeight;
// y - x runs from -319 to 199: one diagonal term per value.
constexpr int kDiagonals = kColumns + kRows - 1;

// out[x] = source[offsets[x]] for the whole row, four pixels to a store: byte stores to the frame
// stall the loads from the picture far more often than word stores do.
void StoreGathered(const uint8_t* source, const std::array<uint16_t, kColumns>& offsets,
                   uint8_t* out) {
  static_assert(std::endian::native == std::endian::little);
  static_assert(kColumns % 4 == 0);
  for (std::size_t x = 0; x < kColumns; x += 4) {
    const uint32_t word = uint32_t{source[offsets[x]]} | uint32_t{source[offsets[x + 1]]} << 8 |
                          uint32_t{source[offsets[x + 2]]} << 16 |
                          uint32_t{source[offsets[x + 3]]} << 24;
    std::memcpy(out + x, &word, sizeof word);
  }
}

int WrapWaveIndex(int index) {
  const int r = index % kWaveArrayLength;
  return r < 0 ? r + kWaveArrayLength : r;
}

}  // namespace

int16_t NextWavePhase(int16_t phase) {
  return static_cast<int16_t>(WrapWaveIndex(phase + kWavePhaseStep));
}

void RenderWave(int16_t phase, const Buffer& picture, Buffer& frame) {
  const int p = WrapWaveIndex(phase);

  // Both displacement terms are fixed for the frame: (x + b) x 320 depends on the column alone
  // and the diagonal term on y - x alone. Taking them out of the pixel loop leaves an add and a
  // byte fetch per pixel. All sums are kept modulo 65,536 as 16-bit values, which is all the
  // offset keeps of the 32-bit sum.
  std::array<uint16_t, kColumns> column_term;
  for (int x = 0; x < kColumns; ++x) {
    const int b = WaveArray(WrapWaveIndex(p + x));
    column_term[static_cast<std::size_t>(x)] = static_cast<uint16_t>((x + b) * kScreenWidth);
  }
  // diagonal_term[k] is a for y - x = (kRows - 1) - k, so along a row it is read upwards.
  std::array<uint16_t, kDiagonals> diagonal_term;
  for (int k = 0; k < kDiagonals; ++k) {
    const int a = WaveArray(WrapWaveIndex(kWaveTabLength + p + (kRows - 1) - k));
    diagonal_term[static_cast<std::size_t>(k)] = static_cast<uint16_t>(a);
  }

  const uint8_t* source = picture.data();
  uint8_t* out = frame.data();
  for (int y = 0; y < kRows; ++y) {
    const uint16_t* diagonal = diagonal_term.data() + (kRows - 1 - y);
    const auto row = static_cast<uint16_t>(y);
    std::array<uint16_t, kColumns> offsets;
    for (int x = 0; x < kColumns; ++x) {
      offsets[static_cast<std::size_t>(x)] =
          static_cast<uint16_t>(column_term[static_cast<std::size_t>(x)] + diagonal[x] + row);
    }
    StoreGathered(source, offsets, out);
    out += kColumns;
  }
}

void EffectWave(uint8_t scene) {
  UploadPalette();
  int16_t phase = kWaveStartPhase;
  for (;;) {
    RenderWave(phase, PictureBuf(), WorkBufA());
    phase = NextWavePhase(phase);
    CopyBuffer(WorkBufA(), VideoSeg());
    WaitRetrace();
    if (SceneEnded(scene)) return;
  }
}

}  // namespace sav
