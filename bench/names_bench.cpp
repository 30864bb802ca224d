// Every picture of a scene is found by name before it loads. An exact name costs a few system
// calls; any other rule lists the directory, so these measure each rule in a directory of
// 1,000 entries (a large demo has a few dozen), and the module's read of a file far larger
// than its parts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fixtures/demo.h"
#include "host/dos_files.h"
#include "host/virtual_host.h"
#include "music/music.h"
#include "writers/files.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

namespace fs = std::filesystem;

class DemoDirectoryOf1000 {
 public:
  DemoDirectoryOf1000() {
    std::string pattern = (fs::temp_directory_path() / "saviloma-names-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    for (int i = 0; i < 996; ++i) WriteBytes(path_ / ("KUVA" + std::to_string(i) + ".PCX"), {0});
    WriteBytes(path_ / "TARKKA.PCX", {1});
    WriteBytes(path_ / "pieni.pcx", {2});
    WriteBytes(path_ / "K\xc3\x84VI.PCX", {3});
    WriteBytes(path_ / "SAVILOMA.PCX", {4});
    SetDemoDirectory(path_);
  }
  ~DemoDirectoryOf1000() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  fs::path path_;
};

void BM_ResolveDemoName(benchmark::State& state, const char* name) {
  static DemoDirectoryOf1000 dir;
  for (auto _ : state) {
    Resolved r = ResolveDemoName(name);
    benchmark::DoNotOptimize(r);
    if (r.error != 0) state.SkipWithError("not found");
  }
}
BENCHMARK_CAPTURE(BM_ResolveDemoName, Exact, "TARKKA.PCX");
BENCHMARK_CAPTURE(BM_ResolveDemoName, IgnoringCase, "PIENI.PCX");
BENCHMARK_CAPTURE(BM_ResolveDemoName, Cp437AsUtf8, "K\x8eVI.PCX");
BENCHMARK_CAPTURE(BM_ResolveDemoName, DosShortName, "SAVILOMA1.PCX");

// Starting the music of a 1 GiB sparse file whose parts take a few kilobytes: the time and
// memory of the parts alone.
void BM_StartMusicOfAHugeSparseFile(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "saviloma-sparse-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const fs::path dir = pattern;
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}));
  fs::resize_file(dir / "MUSA.S3M", uintmax_t{1} << 30);
  SetDemoDirectory(dir);
  VirtualHost host(VirtualHostOptions{});
  SoundSetDefaults();
  SoundInit(host);
  for (auto _ : state) {
    StartMusic("MUSA.S3M");
    StopMusic();
  }
  SoundClose();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_StartMusicOfAHugeSparseFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sav

BENCHMARK_MAIN();
