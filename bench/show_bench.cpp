// Whole shows on the virtual-time host, and the scan-out to dump record that each frame costs.
#include <benchmark/benchmark.h>

#include "fixtures/demo.h"
#include "output/capture/vga_dump.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace {

using namespace sav;

// Eight still scenes over eight patterns at speed 6, tempo 125: a 61.44-second show.
void StillShow(benchmark::State& state) {
  testing::TempDir dir;
  // Scenes advance with the song's position, so the ninth order is there for the song to reach
  // position 8 and finish the eighth scene.
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2, 3, 4, 5, 6, 7, 0}));
  std::vector<uint8_t> pixels(64000);
  // The value is the row number, 0 to 199, so each row is one flat colour and encodes as runs.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i / 320);
  PcxPalette palette{};
  WriteBytes(dir / "KUVA.PCX", EncodePcx(pixels, palette));
  std::vector<writers::SceneRecord> scenes(8, writers::Picture("KUVA.PCX", 0));
  scenes.push_back(writers::End());
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", scenes));

  VgaDumpWriter dump;
  // Opened once, outside the timed loop; writing to the null device keeps disk speed out of the
  // result.
  dump.Open("/dev/null", nullptr);
  double show_seconds = 0;
  for (auto _ : state) {
    testing::ShowOptions options;
    options.on_scanout = [&](const VgaState& vga, int64_t) { dump.Write(vga); };
    testing::ShowRun run = testing::PlayDemo(dir.path(), options);
    // Virtual time, not the time the run took.
    show_seconds = static_cast<double>(run.end_tick) / kTicksPerSecond;
    benchmark::DoNotOptimize(run.status);
  }
  state.counters["show_s"] = show_seconds;
  // kIsRate divides the total by the measured time: a 61.44 s show played in 0.5 s reads about
  // 123.
  state.counters["x_realtime"] = benchmark::Counter(
      show_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(StillShow)->Unit(benchmark::kMillisecond);

void ScanoutToDumpRecord(benchmark::State& state) {
  VgaState vga;
  // The cast wraps at 256, so the bytes cycle through 0 to 255.
  for (std::size_t i = 0; i < vga.video.size(); ++i) vga.video[i] = static_cast<uint8_t>(i);
  VgaDumpWriter dump;
  dump.Open("/dev/null", nullptr);
  for (auto _ : state) {
    dump.Write(vga);
    // Makes the compiler assume memory changed, so no pass can reuse the last one's work.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kDumpRecordSize));
}
BENCHMARK(ScanoutToDumpRecord);

}  // namespace

BENCHMARK_MAIN();
