// check on a whole demo from any bytes: the first 630 are the scene file (cut or padded with end
// records), the rest the picture K.PCX, over a fixed and quick module. Every report is whole:
// its status one of the three, every scene's times in order, and the text and the JSON put no
// control byte on a terminal and are valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "driver/scene_file.h"
#include "fixtures/demo.h"
#include "tool/check.h"
#include "writers/files.h"
#include "writers/s3m_writer.h"

namespace {

struct Directory {
  sav::testing::TempDir dir;
  Directory() {
    // Speed 1 at tempo 255: each position lasts about 0.6 s, so the song comes round quickly.
    sav::writers::WriteS3mFile(dir / "MUSA.S3M", sav::writers::SimpleSong({0, 1, 2, 3}, 1, 255));
  }
};

// Valid UTF-8, and no C0 control but the line end, nor DEL.
bool Shown(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n') || b == 0x7F) return false;
      ++i;
      continue;
    }
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || b > 0xF4 || i + n > text.size()) return false;
    uint32_t cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

[[noreturn]] void Fault(const char* what, const std::string& report) {
  std::fprintf(stderr, "check_fuzz: %s:\n%s\n", what, report.c_str());
  std::abort();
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
  // A few seconds on the clock at most: the fuzzer's own time-out is a hang.
  const sav::CheckReport report = sav::CheckDemo(sav::DemoFiles{demo.dir.path(), nullptr}, 5);
  const std::string text = sav::FormatCheckText(report);
  const std::string json = sav::FormatCheckJson(report);
  if (report.status < 0 || report.status > 2) Fault("a status of none of the three", text);
  if (!Shown(text)) Fault("the text shows a control byte or is not UTF-8", text);
  if (!Shown(json)) Fault("the JSON shows a control byte or is not UTF-8", json);
  int64_t previous_end = 0;
  for (const sav::CheckedScene& s : report.scenes) {
    if (s.start_tick < 0) break;
    if (s.start_tick != previous_end)
      Fault("a scene that does not start where the last ended", text);
    if (s.end_tick < 0) break;
    if (s.end_tick < s.start_tick) Fault("a scene that ends before it starts", text);
    previous_end = s.end_tick;
  }
  return 0;
}
