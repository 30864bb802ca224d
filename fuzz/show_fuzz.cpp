// A whole show on the virtual-time host from any bytes: the first 630 are the scene file (cut
// or padded with end records), the rest is the picture K.PCX. The module is fixed and quick,
// and virtual time is bounded, so every input ends; it must end in one of the show's orderly
// ways.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "driver/scene_file.h"
#include "fixtures/demo.h"
#include "writers/files.h"
#include "writers/s3m_writer.h"

namespace {

struct Directory {
  sav::testing::TempDir dir;
  Directory() {
    // Speed 1 at tempo 255: each position lasts about 0.6 s, so a show gets past a scene or two.
    sav::writers::WriteS3mFile(dir / "MUSA.S3M", sav::writers::SimpleSong({0, 1, 2, 3}, 1, 255));
  }
};

bool EndsInAnOrderlyWay(const sav::testing::ShowRun& run) {
  const std::string& c = run.console;
  return c.find("jotta sin") != std::string::npos ||         // credits
         c.find("Demo keskeytetty") != std::string::npos ||  // the time limit, as ESC
         c.find("MIDAS Error: ") != std::string::npos ||
         c.find("Runtime error ") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Directory demo;
  const std::size_t scene_bytes = std::min<std::size_t>(size, sav::kSceneFileSize);
  std::vector<uint8_t> scene(data, data + scene_bytes);
  scene.resize(sav::kSceneFileSize, sav::kCommandEnd);
  sav::writers::WriteBytes(demo.dir / "SL.SEG", scene);
  sav::writers::WriteBytes(demo.dir / "K.PCX",
                           std::span<const uint8_t>(data + scene_bytes, size - scene_bytes));
  sav::testing::ShowOptions options;
  options.max_seconds = 1.0;
  const sav::testing::ShowRun run = sav::testing::PlayDemo(demo.dir.path(), options);
  if (!EndsInAnOrderlyWay(run)) {
    std::fprintf(stderr, "show_fuzz: status %d without an orderly end:\n%s\n", run.status,
                 run.console.c_str());
    std::abort();
  }
  return 0;
}
