// check on a long demo: 41 scenes of every effect over a ten-minute module, the whole show
// played in virtual time. `check_bench --write-demo DIR` only writes that demo (for
// bench/check_time.sh, which times the command itself).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fixtures/demo.h"
#include "tool/check.h"
#include "tool/check/timeline.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace {

using namespace sav;

// A heavy module: 32 channels, a note on every channel and a pattern delay (SEF, the row held
// sixteen times) on every row, at speed 255 and tempo 32, so a row lasts 5.3 minutes and a
// pattern 5.7 hours. Its two scenes wait for positions 1 and 2 of a song of two positions:
// the first ends after 5.7 hours, the second would never, and the check gives it up at its
// six-hour limit.
void WriteHeavyDemo(const std::filesystem::path& dir) {
  S3mSong song = SimpleSong({0, 0}, 255, 32);
  song.channels = 32;
  song.patterns[0].cells.clear();
  for (int row = 0; row < kS3mPatternRows; ++row) {
    for (int channel = 0; channel < song.channels; ++channel) {
      song.patterns[0].cells.push_back(
          NoteCell(row, channel, static_cast<uint8_t>(0x30 + (row + channel) % 12), 1));
    }
    S3mCell delay;
    delay.row = row;
    delay.command = kS3mSpecial;
    delay.info = 0xEF;
    song.patterns[0].cells.push_back(delay);
  }
  WriteS3mFile(dir / "MUSA.S3M", song);
  std::vector<uint8_t> pixels(kScreenBytes, 1);
  PcxPalette palette{};
  WriteBytes(dir / "KUVA.PCX", EncodePcx(pixels, palette));
  WriteBytes(dir / "SL.SEG", testing::SceneFileFromScript("music MUSA.S3M\n"
                                                          "picture KUVA.PCX still\n"
                                                          "picture KUVA.PCX still\n"));
}

void CheckLongDemo(benchmark::State& state) {
  testing::TempDir dir;
  testing::WriteLongDemo(dir.path());
  double show_seconds = 0;
  for (auto _ : state) {
    const CheckReport report = CheckDemo(dir.path());
    show_seconds = static_cast<double>(report.scenes.back().end_tick) / kTicksPerSecond;
    benchmark::DoNotOptimize(report.status);
  }
  state.counters["show_s"] = show_seconds;
}
BENCHMARK(CheckLongDemo)->Unit(benchmark::kMillisecond)->Iterations(1);

// The timeline alone, with the song mixed as the show plays it (1) and unmixed as check plays
// it (0): what mixing costs on the ten-minute demo and on the heavy one, the heavy one played
// for its first hour of show time.
void PlayTimelineOf(benchmark::State& state, void (*write)(const std::filesystem::path&)) {
  testing::TempDir dir;
  write(dir.path());
  const DemoFiles demo{dir.path(), nullptr};
  TimelinePlay play;
  play.mixed = state.range(0) != 0;
  play.budget_seconds = 3600;
  play.max_ticks = int64_t{3600} * kTicksPerSecond;
  double show_seconds = 0;
  for (auto _ : state) {
    SetDemoFiles(demo);
    const Timeline timeline = PlayTimeline(demo, {}, play);
    show_seconds = static_cast<double>(timeline.final_tick) / kTicksPerSecond;
  }
  state.counters["show_s"] = show_seconds;
}
BENCHMARK_CAPTURE(PlayTimelineOf, long_demo, testing::WriteLongDemo)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(PlayTimelineOf, heavy_demo_first_hour, WriteHeavyDemo)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// check of the heavy demo, whole: six hours of show time to its finding.
void CheckHeavyDemo(benchmark::State& state) {
  testing::TempDir dir;
  WriteHeavyDemo(dir.path());
  for (auto _ : state) {
    const CheckReport report = CheckDemo(dir.path());
    benchmark::DoNotOptimize(report.status);
  }
}
BENCHMARK(CheckHeavyDemo)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-demo") == 0) {
    std::filesystem::create_directories(argv[2]);
    testing::WriteLongDemo(argv[2]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--write-heavy-demo") == 0) {
    std::filesystem::create_directories(argv[2]);
    WriteHeavyDemo(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
