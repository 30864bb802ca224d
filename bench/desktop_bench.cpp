// The UI thread's share of a frame: one scan-out turned into window pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/desktop_host.h"

namespace {

void BM_ConvertScanout(benchmark::State& state) {
  std::mt19937 random(1);
  sav::Scanout scanout;
  for (auto& p : scanout.video) p = static_cast<uint8_t>(random());
  for (auto& c : scanout.dac) c = static_cast<uint8_t>(random() & 63);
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

}  // namespace

BENCHMARK_MAIN();
