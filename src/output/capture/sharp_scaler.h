// Enlarging a 320x200 scan-out with sharp pixels, corrected to 4:3 as a VGA monitor showed it.
//
// Along each axis the picture is first repeated by a whole number (each pixel 5 wide and 6
// high gives the exact 1600x1200), the smallest that reaches the requested length; where the
// requested length is shorter, it is then averaged down to it by area, so no pixel column
// comes out wider than its neighbour by more than one output pixel's share. Both steps are
// folded into one table per axis, built once: every output column (row) is a weighted sum of
// at most three source columns (rows). The palette is applied before the sums, so a frame costs
// one table walk per channel and no general-purpose resampler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/scanout.h"

namespace sav {

// The weights of one axis: output position i takes taps[start[i] .. start[i + 1]).
struct AxisTable {
  struct Tap {
    uint16_t source;
    uint16_t weight;  // in 1/kWeightOne; the taps of one output sum to kWeightOne
  };
  static constexpr uint32_t kWeightOne = 1u << 14;
  std::vector<uint32_t> start;
  std::vector<Tap> taps;
};
// `source` positions enlarged (and averaged down) to `output` positions.
AxisTable BuildAxisTable(int source, int output);

// One channel plane of the output: the byte of pixel (x, y) is at data[y * row + x * step].
struct PlaneOut {
  uint8_t* data = nullptr;
  std::ptrdiff_t step = 1;
  std::ptrdiff_t row = 0;
};

// A scaler for one output size of `channels` channels (1 to 4). `lut[c][v]` is channel c of
// palette entry v. Output planes must hold the scaled picture (columns x tables' lengths).
class SharpScaler {
 public:
  SharpScaler(int width, int height, int channels);
  int width() const { return width_; }
  int height() const { return height_; }
  // Scales the 320x200 `indices` through `lut`. The scratch memory is the scaler's own, so one
  // scaler serves one thread.
  void Scale(const uint8_t* indices, const std::array<std::array<uint8_t, 256>, 4>& lut,
             const PlaneOut* planes);

 private:
  int width_;
  int height_;
  int channels_;
  AxisTable columns_;
  AxisTable rows_;
  std::vector<uint16_t> across_;      // the source rows summed across: channels x 200 x width
  std::vector<uint8_t> row_scratch_;  // one output row of one channel, for interleaved planes
};

}  // namespace sav
