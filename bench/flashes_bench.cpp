// The flash analyser over a ten-minute show, and what the gentle filter adds to a play, effect
// by effect. Shows play in virtual time and only the analyser's or the filter's own calls are
// timed (manual time), so the guest and the music do not count.
//
// AnalyseTenMinuteShow: 41 scenes of every effect over a ten-minute module, pictures with
// smooth and with hard edges; `us_per_scanout` is the analyser's time per scan-out.
// GentleFilterPlay/EFFECT: one endless scene of the effect for 20 s; `core_pct` is the share
// of one core the filter takes at 70.086 scan-outs a second.
// Each runs three times; the `_min` rows, the best of the three, are the least disturbed by
// whatever else the machine runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "fixtures/demo.h"
#include "host/flashes.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace {

using namespace sav;
using Clock = std::chrono::steady_clock;

constexpr int kScenes = 41;
constexpr int kPictures = 4;

// Speed 6 at tempo 67: a pattern every 14.33 s, 42 of them in 10 minutes.
void WriteTenMinuteShow(const std::filesystem::path& dir) {
  std::vector<uint8_t> orders;
  for (int i = 0; i <= kScenes; ++i) orders.push_back(static_cast<uint8_t>(i % 4));
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong(orders, 6, 67));
  for (int k = 0; k < kPictures; ++k) {
    WriteBytes(dir / ("KUVA" + std::to_string(k) + ".PCX"), testing::PatternPicture(k));
  }
  std::string script = "music MUSA.S3M\n";
  for (int s = 0; s < kScenes; ++s) {
    script += "picture KUVA" + std::to_string(s % kPictures) + ".PCX " +
              kEffectNames[static_cast<std::size_t>(s % kEffectCount)] + "\n";
  }
  WriteBytes(dir / "SL.SEG", testing::SceneFileFromScript(script));
}

void AnalyseTenMinuteShow(benchmark::State& state) {
  testing::TempDir dir;
  WriteTenMinuteShow(dir.path());
  int64_t scanouts = 0;
  double seconds = 0;
  for (auto _ : state) {
    FlashAnalyser analyser;
    Clock::duration spent{};
    scanouts = 0;
    testing::ShowOptions options;
    options.on_scanout = [&](const VgaState& vga, int64_t tick) {
      const Clock::time_point start = Clock::now();
      analyser.Add(vga.video.data(), vga.dac.data(), tick);
      spent += Clock::now() - start;
      ++scanouts;
    };
    testing::PlayDemo(dir.path(), options);
    benchmark::DoNotOptimize(analyser.Stretches());
    seconds = std::chrono::duration<double>(spent).count();
    state.SetIterationTime(seconds);
  }
  state.counters["scanouts"] = static_cast<double>(scanouts);
  state.counters["us_per_scanout"] = seconds * 1e6 / static_cast<double>(scanouts);
}
double Least(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

BENCHMARK(AnalyseTenMinuteShow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", Least);

// One scene of `effect` that never ends: the song's one pattern jumps back to its start.
void WriteSceneDemo(const std::filesystem::path& dir, int effect) {
  WriteBytes(dir / "KUVA.PCX", testing::PatternPicture(effect == kEffectWave ? 1 : 0));
  S3mSong song = SimpleSong({0, 1});
  song.patterns[0].cells.push_back(PositionJumpCell(63, 1, 0));
  WriteS3mFile(dir / "MUSA.S3M", song);
  WriteBytes(dir / "SL.SEG",
             writers::SceneFileBytes(
                 "MUSA.S3M",
                 {writers::Picture("KUVA.PCX", static_cast<uint8_t>(effect)), writers::End()}));
}

void GentleFilterPlay(benchmark::State& state) {
  const auto effect = static_cast<int>(state.range(0));
  state.SetLabel(kEffectNames[static_cast<std::size_t>(effect)]);
  testing::TempDir dir;
  WriteSceneDemo(dir.path(), effect);
  int64_t scanouts = 0;
  double seconds = 0;
  for (auto _ : state) {
    GentleFilter filter;
    Clock::duration spent{};
    scanouts = 0;
    testing::ShowOptions options;
    options.max_seconds = 20;
    options.on_scanout = [&](const VgaState& vga, int64_t tick) {
      const Clock::time_point start = Clock::now();
      benchmark::DoNotOptimize(filter.Present(vga.video.data(), vga.dac.data(), tick).dac[0]);
      spent += Clock::now() - start;
      ++scanouts;
    };
    testing::PlayDemo(dir.path(), options);
    seconds = std::chrono::duration<double>(spent).count();
    state.SetIterationTime(seconds);
  }
  const double per_scanout = seconds / static_cast<double>(scanouts);
  state.counters["us_per_scanout"] = per_scanout * 1e6;
  state.counters["core_pct"] = per_scanout * 100.0 * kTicksPerSecond / kTicksPerScanout;
}
BENCHMARK(GentleFilterPlay)
    ->DenseRange(0, kEffectCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", Least);

}  // namespace

BENCHMARK_MAIN();
