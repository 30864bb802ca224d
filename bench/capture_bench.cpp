// The sharp scaler is on the path of every frame of a scaled video: these measure one scan-out
// scaled to the sizes a render uses (the exact 5x6 enlargement and the sharing size, in RGB and
// as 4:2:0 planes), the floor for keeping up with encoders that run several times faster than
// the show.
#include <benchmark/benchmark.h>

#include <vector>

#include "tool/capture/sharp_scaler.h"

namespace sav {
namespace {

using Lut = std::array<std::array<uint8_t, 256>, 4>;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> indices(kScreenBytes);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    indices[i] = static_cast<uint8_t>((i % 320) / 3 + (i / 320) * 7);
  }
  return indices;
}

Lut Ramp() {
  Lut lut{};
  for (int c = 0; c < 4; ++c) {
    for (int v = 0; v < 256; ++v) lut[c][v] = static_cast<uint8_t>(v * (c + 1));
  }
  return lut;
}

void BM_ScaleRgb(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  SharpScaler scaler(w, h, 4);
  std::vector<uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  const PlaneOut planes[4] = {{out.data(), 4, w * 4},
                              {out.data() + 1, 4, w * 4},
                              {out.data() + 2, 4, w * 4},
                              {out.data() + 3, 4, w * 4}};
  const auto picture = Picture();
  const Lut lut = Ramp();
  for (auto _ : state) {
    scaler.Scale(picture.data(), lut, planes);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ScaleRgb)->Args({1600, 1200})->Args({1440, 1080});

void BM_ScaleYuv420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  SharpScaler luma(w, h, 1);
  SharpScaler chroma(w / 2, h / 2, 2);
  std::vector<uint8_t> y(static_cast<std::size_t>(w) * h);
  std::vector<uint8_t> uv(static_cast<std::size_t>(w) * h / 2);
  const PlaneOut y_plane{y.data(), 1, w};
  const PlaneOut uv_planes[2] = {{uv.data(), 1, w / 2}, {uv.data() + w / 2 * h / 2, 1, w / 2}};
  const auto picture = Picture();
  const Lut lut = Ramp();
  for (auto _ : state) {
    luma.Scale(picture.data(), lut, &y_plane);
    chroma.Scale(picture.data(), lut, uv_planes);
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(uv.data());
  }
}
BENCHMARK(BM_ScaleYuv420)->Args({1440, 1080})->Args({640, 480});

}  // namespace
}  // namespace sav

BENCHMARK_MAIN();
