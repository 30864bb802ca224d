// The zip reader on any bytes: it opens the file or refuses it in one line, and an opened zip
// holds a tree of names that are single components (no separator, never "." or ".."), in byte
// order, directories without contents, within the limits on entries and bytes; its scene file,
// when it has one, reads as the player reads it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "fixtures/demo.h"
#include "host/dos_files.h"
#include "host/zip_demo.h"
#include "writers/files.h"

namespace {

struct Counts {
  uint64_t entries = 0;
  uint64_t bytes = 0;
};

[[noreturn]] void Fault(const char* what, const std::string& name) {
  std::fprintf(stderr, "zip_demo_fuzz: %s: '%s'\n", what, name.c_str());
  std::abort();
}

void Walk(const sav::ZipEntry& dir, Counts& counts) {
  const std::string* previous = nullptr;
  for (const sav::ZipEntry& e : dir.entries) {
    ++counts.entries;
    counts.bytes += e.bytes.size();
    if (e.name.empty() || e.name == "." || e.name == ".." ||
        e.name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
      Fault("a name that is not one component", e.name);
    }
    if (previous != nullptr && !(*previous < e.name)) Fault("names out of order or twice", e.name);
    previous = &e.name;
    if (e.kind != sav::ZipEntryKind::kFile && !e.bytes.empty())
      Fault("a directory with bytes", e.name);
    if (e.kind != sav::ZipEntryKind::kDirectory && !e.entries.empty())
      Fault("a file with entries", e.name);
    Walk(e, counts);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static sav::testing::TempDir dir;
  const auto path = dir / "demo.zip";
  sav::writers::WriteBytes(path, std::span<const uint8_t>(data, size));
  std::string error;
  const auto zip = sav::OpenZipDemo(path, error);
  if (!zip) {
    if (error.empty() || error.find('\n') != std::string::npos)
      Fault("a refusal not in one line", error);
    return 0;
  }
  Counts counts;
  Walk(zip->root, counts);
  if (counts.entries > sav::kZipEntryLimit) Fault("more entries than the limit", "");
  if (counts.bytes > sav::kZipExpandedLimit) Fault("more bytes than the limit", "");
  sav::SetDemoFiles(sav::DemoFiles{path, zip});
  if (sav::FileExists("SL.SEG")) {
    const auto scene = sav::ReadDemoFile("SL.SEG", sav::kZipExpandedLimit);
    if (!scene) Fault("a scene file that is there but does not read", "SL.SEG");
  }
  sav::SetDemoDirectory(".");
  return 0;
}
