// Loading a picture is on the path of every scene change. These measure LoadPcx on 320x200
// pictures of three kinds, from files in a temporary directory (in the page cache after the
// first pass, as a demo's pictures are on a second viewing), the same decoding from memory,
// and the DosFile byte loop alone, which is the floor any decoding from a file pays.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fixtures/demo.h"
#include "host/dos_files.h"
#include "keyboard/keyboard.h"
#include "screen/pcx.h"
#include "screen/vga.h"
#include "writers/pcx_writer.h"

namespace sav {
namespace {

namespace fs = std::filesystem;

uint32_t Lcg(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 24;
}

PcxPalette GreyPalette() {
  PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i / 3);
  return palette;
}

// What a demo's drawn picture looks like to the encoder: flat areas and gradients in the top
// half (runs of a few to dozens of pixels), dithered detail below (mostly literals, about a
// quarter of them above 191 and so written as runs of one).
Bytes TypicalPixels() {
  Bytes pixels(64000);
  uint32_t state = 1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      uint8_t value;
      if (y < 100) {
        value = static_cast<uint8_t>((x / 12 + y / 4) * 3);
      } else {
        value = static_cast<uint8_t>(((x + y) & 0xF0) + (Lcg(state) & 0x1F));
      }
      pixels[(static_cast<std::size_t>(y) * 320) + x] = value;
    }
  }
  return pixels;
}

// Every pixel different from its neighbour and half of them run-coded: the most bytes a
// conforming 320x200 picture can take.
Bytes NoisyPixels() {
  Bytes pixels(64000);
  uint32_t state = 7;
  for (auto& p : pixels) p = static_cast<uint8_t>(Lcg(state));
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    if (pixels[i] == pixels[i - 1]) pixels[i] = static_cast<uint8_t>(pixels[i] + 1);
  }
  return pixels;
}

Bytes FlatPixels() {
  Bytes pixels(64000);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i / 6400);
  return pixels;
}

fs::path bench_dir;
std::unique_ptr<Buffer> destination;

void BM_LoadPcx(benchmark::State& state, const char* name) {
  const auto bytes = static_cast<int64_t>(fs::file_size(bench_dir / name));
  for (auto _ : state) {
    LoadPcx(name, *destination, 320, 200);
    benchmark::DoNotOptimize(destination->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_LoadPcx, typical, "TYPICAL.PCX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadPcx, noisy, "NOISY.PCX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadPcx, flat, "FLAT.PCX")->Unit(benchmark::kMicrosecond);

// The same pictures decoded from memory: what the decoding costs without the file.
void BM_DecodePcxInMemory(benchmark::State& state, const char* name) {
  const Bytes file = ReadBytes(bench_dir / name);
  for (auto _ : state) {
    DecodePcx(file, *destination, 320, 200);
    benchmark::DoNotOptimize(destination->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK_CAPTURE(BM_DecodePcxInMemory, typical, "TYPICAL.PCX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodePcxInMemory, noisy, "NOISY.PCX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodePcxInMemory, flat, "FLAT.PCX")->Unit(benchmark::kMicrosecond);

// Open, read every byte with the abort poll between reads, close: LoadPcx without decoding.
void BM_ReadFileBytes(benchmark::State& state, const char* name) {
  const auto bytes = static_cast<int64_t>(fs::file_size(bench_dir / name));
  for (auto _ : state) {
    DosFile file(name);
    unsigned sum = file.ReadByte();
    for (int64_t i = 1; i < bytes; ++i) {
      CheckAbort();
      sum += file.ReadByte();
    }
    file.Close();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK_CAPTURE(BM_ReadFileBytes, typical, "TYPICAL.PCX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadFileBytes, noisy, "NOISY.PCX")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sav

int main(int argc, char** argv) {
  using namespace sav;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string pattern = (fs::temp_directory_path() / "saviloma-pcx-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  bench_dir = pattern;
  SetDemoDirectory(bench_dir);
  ResetKeyboard();
  destination = std::make_unique<Buffer>();
  WriteBytes(bench_dir / "TYPICAL.PCX", EncodePcx(TypicalPixels(), GreyPalette()));
  WriteBytes(bench_dir / "NOISY.PCX", EncodePcx(NoisyPixels(), GreyPalette()));
  WriteBytes(bench_dir / "FLAT.PCX", EncodePcx(FlatPixels(), GreyPalette()));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_dir);
  return 0;
}
