#include "output/capture/sharp_scaler.h"

#include <algorithm>
#include <cassert>

namespace sav {

AxisTable BuildAxisTable(int source, int output) {
  // The whole-number enlargement: each source pixel `repeat` output-sized units long.
  const int64_t repeat = (output + source - 1) / source;
  const int64_t enlarged = source * repeat;
  // Measured in 1/output of an enlarged pixel, output pixel i spans [i * enlarged,
  // (i + 1) * enlarged) and source pixel s spans [s * repeat * output, (s + 1) * repeat * output).
  AxisTable table;
  table.start.reserve(static_cast<std::size_t>(output) + 1);
  for (int64_t i = 0; i < output; ++i) {
    table.start.push_back(static_cast<uint32_t>(table.taps.size()));
    const int64_t from = i * enlarged;
    const int64_t to = from + enlarged;
    const int64_t source_span = repeat * output;
    uint32_t given = 0;
    std::size_t heaviest = table.taps.size();
    for (int64_t s = from / source_span; s < source && s * source_span < to; ++s) {
      const int64_t overlap = std::min(to, (s + 1) * source_span) - std::max(from, s * source_span);
      if (overlap <= 0) continue;
      const auto weight =
          static_cast<uint32_t>((overlap * AxisTable::kWeightOne + enlarged / 2) / enlarged);
      if (weight == 0) continue;
      if (heaviest == table.taps.size() || weight > table.taps[heaviest].weight) {
        heaviest = table.taps.size();
      }
      table.taps.push_back({static_cast<uint16_t>(s), static_cast<uint16_t>(weight)});
      given += weight;
    }
    // Rounding may leave the sum a unit off; the heaviest tap takes the difference, so a plain
    // colour stays exactly that colour.
    table.taps[heaviest].weight =
        static_cast<uint16_t>(table.taps[heaviest].weight + AxisTable::kWeightOne - given);
  }
  table.start.push_back(static_cast<uint32_t>(table.taps.size()));
  return table;
}

SharpScaler::SharpScaler(int width, int height, int channels)
    : width_(width),
      height_(height),
      channels_(channels),
      columns_(BuildAxisTable(kScreenWidth, width)),
      rows_(BuildAxisTable(kScreenHeight, height)),
      across_(static_cast<std::size_t>(kScreenHeight) * width * channels),
      row_scratch_(static_cast<std::size_t>(width)) {
  assert(channels >= 1 && channels <= 4);
}

namespace {

// The sums across keep 6 more bits than a byte (value x 256 after dropping 6 of the 14 weight
// bits), so the sums down round only once.
constexpr int kAcrossShift = 6;
constexpr int kDownShift = 14 + 8;

// The sums across, channel by channel: across[c] holds 200 rows of `width` values.
template <int kChannels>
void SumAcross(const uint8_t* indices, const std::array<std::array<uint8_t, 256>, 4>& lut,
               const AxisTable& columns, std::size_t width, uint16_t* across) {
  const std::size_t plane = width * kScreenHeight;
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint8_t* src = indices + static_cast<std::ptrdiff_t>(y) * kScreenWidth;
    const std::size_t row = static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < width; ++x) {
      uint32_t sum[kChannels] = {};
      for (uint32_t t = columns.start[x]; t < columns.start[x + 1]; ++t) {
        const AxisTable::Tap tap = columns.taps[t];
        const uint8_t v = src[tap.source];
        for (int c = 0; c < kChannels; ++c) sum[c] += tap.weight * uint32_t{lut[c][v]};
      }
      for (int c = 0; c < kChannels; ++c) {
        across[c * plane + row + x] =
            static_cast<uint16_t>((sum[c] + (1u << (kAcrossShift - 1))) >> kAcrossShift);
      }
    }
  }
}

// One output row of one channel from the rows across that its taps name, into contiguous
// bytes: loops the compiler turns into vector code.
void SumDown(const uint16_t* across, std::size_t width, const AxisTable::Tap* taps, uint32_t count,
             uint8_t* dst) {
  if (count == 1) {
    // An output row inside one source row: the sums across, rounded.
    const uint16_t* in = across + taps[0].source * width;
    for (std::size_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((in[x] + 128u) >> 8);
    return;
  }
  if (count == 2) {
    const uint16_t* a = across + taps[0].source * width;
    const uint16_t* b = across + taps[1].source * width;
    const uint32_t wa = taps[0].weight;
    const uint32_t wb = taps[1].weight;
    for (std::size_t x = 0; x < width; ++x) {
      dst[x] =
          static_cast<uint8_t>((a[x] * wa + b[x] * wb + (1u << (kDownShift - 1))) >> kDownShift);
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    uint32_t sum = 0;
    for (uint32_t t = 0; t < count; ++t) {
      sum += taps[t].weight * uint32_t{across[taps[t].source * width + x]};
    }
    dst[x] = static_cast<uint8_t>((sum + (1u << (kDownShift - 1))) >> kDownShift);
  }
}

template <int kChannels>
void ScaleWith(const uint8_t* indices, const std::array<std::array<uint8_t, 256>, 4>& lut,
               const AxisTable& columns, const AxisTable& rows, int width, int height,
               uint16_t* across, uint8_t* row_scratch, const PlaneOut* planes) {
  const auto w = static_cast<std::size_t>(width);
  SumAcross<kChannels>(indices, lut, columns, w, across);
  const std::size_t plane = w * kScreenHeight;
  for (int y = 0; y < height; ++y) {
    const uint32_t first = rows.start[y];
    const uint32_t count = rows.start[y + 1] - first;
    for (int c = 0; c < kChannels; ++c) {
      uint8_t* dst = planes[c].data + y * planes[c].row;
      if (planes[c].step == 1) {
        SumDown(across + c * plane, w, &rows.taps[first], count, dst);
        continue;
      }
      // Interleaved output: summed as a plane of its own, then spread. The locals keep the
      // compiler from reloading them after every byte stored (bytes may alias anything).
      SumDown(across + c * plane, w, &rows.taps[first], count, row_scratch);
      const std::ptrdiff_t step = planes[c].step;
      const uint8_t* from = row_scratch;
      for (std::size_t x = 0; x < w; ++x, dst += step) *dst = from[x];
    }
  }
}

}  // namespace

void SharpScaler::Scale(const uint8_t* indices, const std::array<std::array<uint8_t, 256>, 4>& lut,
                        const PlaneOut* planes) {
  switch (channels_) {
    case 1:
      ScaleWith<1>(indices, lut, columns_, rows_, width_, height_, across_.data(),
                   row_scratch_.data(), planes);
      break;
    case 2:
      ScaleWith<2>(indices, lut, columns_, rows_, width_, height_, across_.data(),
                   row_scratch_.data(), planes);
      break;
    case 3:
      ScaleWith<3>(indices, lut, columns_, rows_, width_, height_, across_.data(),
                   row_scratch_.data(), planes);
      break;
    default:
      ScaleWith<4>(indices, lut, columns_, rows_, width_, height_, across_.data(),
                   row_scratch_.data(), planes);
      break;
  }
}

}  // namespace sav
