// The UI thread's share of a frame: one scan-out turned into window pixels, for the
// accelerated path's texture and by the software path's scaler at a window's size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "fixtures/one_change_source.h"
#include "host/desktop/desktop_host.h"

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

// How late the guest, polling the music on the silent clock, sees a status change (the end of
// a scene, a row): from the instant the change is heard to the return of the poll pause that
// saw it. The 1 ms poll this replaced was up to about 1.1 ms late.
void BM_PollPauseLateness(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  using Clock = std::chrono::steady_clock;
  constexpr int64_t kAt = 2205;  // 50 ms after the clock starts
  double late_us = 0;
  int pauses = 0;
  for (auto _ : state) {
    sav::DesktopHost host;
    sav::testing::OneChangeSource source(kAt);
    const Clock::time_point opened = Clock::now();
    host.OpenAudio(source);
    while (host.AudibleFrames() < kAt) {
      host.PollPause();
      ++pauses;
    }
    const auto heard = opened + std::chrono::microseconds{kAt * 1'000'000 / sav::kAudioRate};
    late_us += std::chrono::duration<double, std::micro>(Clock::now() - heard).count();
    host.CloseAudio();
  }
  state.counters["late_us"] = late_us / static_cast<double>(state.iterations());
  state.counters["pauses"] = pauses / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PollPauseLateness)->Iterations(100)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
