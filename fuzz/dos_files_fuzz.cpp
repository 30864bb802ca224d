// Name resolution on any bytes: whatever the name, what it resolves to lies inside the demo
// directory, and opening and reading it ends in a DOS error at worst. The directory is small
// and made once: files and a folder in mixed case, links that stay inside, links that lead out,
// and a file beside the directory that a name climbing out would reach.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fixtures/demo.h"
#include "host/dos_files.h"
#include "writers/files.h"

namespace {

namespace fs = std::filesystem;

struct Directory {
  sav::testing::TempDir root;
  fs::path demo;
  fs::path canonical_demo;

  Directory() : demo(root / "demo") {
    fs::create_directories(demo / "Kansio" / "ALI");
    sav::writers::WriteBytes(demo / "KUVA.PCX", {1, 2, 3});
    sav::writers::WriteBytes(demo / "musa.s3m", {4});
    sav::writers::WriteBytes(demo / "Kansio" / "K.pcx", {5});
    sav::writers::WriteBytes(demo / "Kansio" / "ALI" / "SYVA", {6});
    sav::writers::WriteBytes(demo / "\x8e\x84net", {7});
    fs::create_symlink("KUVA.PCX", demo / "LINKKI");
    fs::create_symlink("Kansio/ALI", demo / "OIKOTIE");
    fs::create_symlink("..", demo / "UL");
    fs::create_symlink(root.path(), demo / "JUURI");
    sav::writers::WriteBytes(root / "ULKO.PCX", {8});
    sav::writers::WriteBytes(root / "SL.SEG", {9});
    canonical_demo = fs::canonical(demo);
  }
};

bool Inside(const fs::path& path, const fs::path& dir) {
  auto [end, rest] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return end == dir.end();
}

void Require(bool holds, const char* what, std::string_view name) {
  if (holds) return;
  std::fprintf(stderr, "dos_files_fuzz: %s for a name of %zu bytes\n", what, name.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Directory dir;
  sav::SetDemoDirectory(dir.demo);
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  const sav::Resolved r = sav::ResolveDemoName(name);
  if (r.error == 0) {
    Require(Inside(r.path.lexically_normal(), dir.demo.lexically_normal()),
            "resolved outside the directory", name);
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(r.path, ec);
    Require(!ec && Inside(real, dir.canonical_demo), "resolved through a link outside", name);
  } else {
    Require(r.error == sav::kFileNotFound || r.error == sav::kPathNotFound, "unexpected error",
            name);
  }
  try {
    if (sav::FileExists(name)) {
      sav::DosFile file(name);
      for (int i = 0; i < 8; ++i) file.ReadByte();
      file.Close();
      (void)sav::FileSizeOf(name);
    }
  } catch (const sav::DosError&) {
    // A DOS error is the orderly outcome for a name that cannot be read.
  }
  return 0;
}
