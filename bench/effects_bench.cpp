// The per-frame work of the moving effects, each next to a 64 KB copy measured in the same run.
// Every benchmark reports `x_copy`: its real time per iteration over the copy's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "effects/rotozoom.h"
#include "effects/smear.h"
#include "effects/wave.h"
#include "screen/tables.h"

namespace sav {
namespace {

// Page-aligned, so that no two buffers sit a few bytes past a multiple of 4 KB from each
// other: on some processors that alone makes a block copy several times slower, which would
// skew the baseline.
struct alignas(4096) PageBuffer {
  Buffer bytes{};
};

std::unique_ptr<PageBuffer> RandomBuffer(unsigned seed) {
  std::mt19937 random(seed);
  auto buffer = std::make_unique<PageBuffer>();
  for (uint8_t& byte : buffer->bytes) byte = static_cast<uint8_t>(random());
  return buffer;
}

using Clock = std::chrono::steady_clock;

// Nanoseconds per 64 KB copy, set by BM_Copy64K (registered, and so run, first).
std::atomic<double> copy_ns{0.0};

double NanosecondsPerIteration(Clock::time_point start, const benchmark::State& state) {
  const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
  return spent.count() / static_cast<double>(state.iterations());
}

// The copy's time when BM_Copy64K has not run (a filter left it out): measured here, so that
// every row still carries its ratio (and the CSV reporter, which wants the same counters in
// every row, still works).
double CopyNanoseconds() {
  if (copy_ns.load() > 0.0) return copy_ns.load();
  auto source = RandomBuffer(1);
  auto destination = std::make_unique<PageBuffer>();
  constexpr int kCopies = 4096;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(destination->bytes.data(), source->bytes.data(), kBufferSize);
    benchmark::DoNotOptimize(destination->bytes.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
  copy_ns = spent.count() / kCopies;
  return copy_ns.load();
}

// The benchmark's time per iteration over the copy's.
void ReportRatio(benchmark::State& state, Clock::time_point start) {
  state.counters["x_copy"] = NanosecondsPerIteration(start, state) / CopyNanoseconds();
}

void BM_Copy64K(benchmark::State& state) {
  auto source = RandomBuffer(1);
  auto destination = std::make_unique<PageBuffer>();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::memcpy(destination->bytes.data(), source->bytes.data(), kBufferSize);
    benchmark::DoNotOptimize(destination->bytes.data());
    benchmark::ClobberMemory();
  }
  copy_ns = NanosecondsPerIteration(start, state);
  state.counters["x_copy"] = 1.0;  // the yardstick itself
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferSize));
}
BENCHMARK(BM_Copy64K)->UseRealTime();

void BM_WaveFrame(benchmark::State& state) {
  BuildTables();
  auto picture = RandomBuffer(2);
  auto frame = std::make_unique<PageBuffer>();
  int16_t phase = kWaveStartPhase;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    RenderWave(phase, picture->bytes, frame->bytes);
    phase = NextWavePhase(phase);
    benchmark::DoNotOptimize(frame->bytes.data());
    benchmark::ClobberMemory();
  }
  ReportRatio(state, start);
}
BENCHMARK(BM_WaveFrame)->UseRealTime();

void BM_SmearPass(benchmark::State& state) {
  auto picture = RandomBuffer(3);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    SmearBuffer(picture->bytes);
    benchmark::DoNotOptimize(picture->bytes.data());
    benchmark::ClobberMemory();
  }
  ReportRatio(state, start);
}
BENCHMARK(BM_SmearPass)->UseRealTime();

void BM_RotozoomFrame(benchmark::State& state) {
  BuildTables();
  auto texture = RandomBuffer(4);
  auto frame = std::make_unique<PageBuffer>();
  uint8_t f = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    const TexturePoint centre = RotozoomCentre(f);
    RenderRotozoom(centre.u, centre.v, kRotozoomScale, kRotozoomAngle, texture->bytes,
                   frame->bytes);
    f = static_cast<uint8_t>(f + kRotozoomPathStep);
    benchmark::DoNotOptimize(frame->bytes.data());
    benchmark::ClobberMemory();
  }
  ReportRatio(state, start);
}
BENCHMARK(BM_RotozoomFrame)->UseRealTime();

void BM_BuildTexture(benchmark::State& state) {
  auto picture = RandomBuffer(5);
  auto texture = std::make_unique<PageBuffer>();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    BuildTexture(picture->bytes, texture->bytes);
    benchmark::DoNotOptimize(texture->bytes.data());
    benchmark::ClobberMemory();
  }
  ReportRatio(state, start);
}
BENCHMARK(BM_BuildTexture)->UseRealTime();

void BM_BuildTables(benchmark::State& state) {
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    BuildTables();
    benchmark::ClobberMemory();
  }
  ReportRatio(state, start);
}
BENCHMARK(BM_BuildTables)->UseRealTime();

}  // namespace
}  // namespace sav

BENCHMARK_MAIN();
