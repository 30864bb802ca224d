// check on a long demo: 41 scenes of every effect over a ten-minute module, the whole show
// played in virtual time. `check_bench --write-demo DIR` only writes that demo (for
// bench/check_time.sh, which times the command itself).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fixtures/demo.h"
#include "tool/check.h"

namespace {

using namespace sav;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-demo") == 0) {
    std::filesystem::create_directories(argv[2]);
    testing::WriteLongDemo(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
