// The UI thread's share of a frame: one scan-out turned into window pixels, for the
// accelerated path's texture and by the software path's scaler at a window's size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/desktop_host.h"

namespace {

sav::Scanout RandomScanout() {
  std::mt19937 random(1);
  sav::Scanout scanout;
  for (auto& p : scanout.video) p = static_cast<uint8_t>(random());
  for (auto& c : scanout.dac) c = static_cast<uint8_t>(random() & 63);
  return scanout;
}

void BM_ConvertScanout(benchmark::State& state) {
  const sav::Scanout scanout = RandomScanout();
  std::vector<uint32_t> pixels(sav::kScreenBytes);
  for (auto _ : state) {
    sav::ConvertScanout(scanout.video.data(), scanout.dac.data(), pixels.data());
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(sav::kScreenBytes));
}
BENCHMARK(BM_ConvertScanout);

// A new picture every frame (the argument alternates the palette, as cycling does): every row
// rebuilt, and the lookup too when the palette changes.
void BM_SoftwareScale(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const bool palette_changes = state.range(2) != 0;
  sav::Scanout scanouts[2] = {RandomScanout(), RandomScanout()};
  if (!palette_changes) scanouts[1].dac = scanouts[0].dac;
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  sav::SoftwareScaler scaler;
  scaler.Resize(width, height, width * 4, sav::PixelLayout{});
  int n = 0;
  for (auto _ : state) {
    scaler.Draw(scanouts[n++ & 1], pixels.data());
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  const sav::ScreenRect r = scaler.picture();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * r.w * r.h * 4);
}
BENCHMARK(BM_SoftwareScale)
    ->Args({960, 720, 0})
    ->Args({960, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0});

}  // namespace

BENCHMARK_MAIN();
