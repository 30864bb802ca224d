// Demos played straight from a zip: the names resolve by the rules a directory's do, with the
// same DOS errors; a zip that is broken or made to exhaust memory is refused with one line;
// a whole show plays from its zip as from its directory, and the tool renders and checks it so.
#include "host/zip_demo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <map>

#include "driver/main.h"
#include "fixtures/demo.h"
#include "tool/shown_text.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"
#include "host/virtual_host.h"

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// ---- zips made with libzip ----------------------------------------------------------------

enum class Stored { kCp437, kUtf8 };  // the name's bytes without, or with, the UTF-8 flag

struct ZipItem {
  std::string name;  // as stored, separators included
  std::vector<uint8_t> bytes;
  Stored form = Stored::kCp437;
  enum { kFile, kDirectory, kLink } kind = kFile;
  uint64_t zeros = 0;  // when not 0: that many zero bytes instead of `bytes`
};

// A source of `size` zero bytes, so that a large entry costs no memory to write.
struct Zeros {
  uint64_t size;
  uint64_t given = 0;
};
zip_int64_t ZerosSource(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: z->given = 0; return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min<zip_uint64_t>(len, z->size - z->given);
      std::memset(data, 0, n);
      z->given += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = z->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: {
      zip_error_t none;
      zip_error_init(&none);
      return zip_error_to_data(&none, data, len);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

// Writes the items into a zip at `path`; stored uncompressed when `store`, else deflated.
void WriteZip(const fs::path& path, const std::vector<ZipItem>& items, bool store = false) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr) << error;
  std::vector<std::unique_ptr<Zeros>> zeros;
  for (const ZipItem& item : items) {
    const zip_flags_t form = item.form == Stored::kUtf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
    zip_int64_t index;
    if (item.kind == ZipItem::kDirectory) {
      index = zip_dir_add(zip, item.name.c_str(), form);
    } else {
      zip_source_t* source;
      if (item.zeros != 0) {
        zeros.push_back(std::make_unique<Zeros>(Zeros{item.zeros}));
        source = zip_source_function(zip, ZerosSource, zeros.back().get());
      } else {
        source = zip_source_buffer(zip, item.bytes.data(), item.bytes.size(), 0);
      }
      ASSERT_NE(source, nullptr);
      index = zip_file_add(zip, item.name.c_str(), source, form);
      if (index < 0) zip_source_free(source);
    }
    ASSERT_GE(index, 0) << item.name << ": " << zip_strerror(zip);
    const auto i = static_cast<zip_uint64_t>(index);
    if (store) zip_set_file_compression(zip, i, ZIP_CM_STORE, 0);
    if (item.zeros != 0) zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 9);
    if (item.kind == ZipItem::kLink) {
      zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
  }
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

uint16_t Read16(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
void Write32(std::vector<uint8_t>& b, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The general purpose flags of each entry, by its stored name, from the zip's directory.
std::map<std::string, uint16_t> EntryFlags(const std::vector<uint8_t>& zip) {
  std::map<std::string, uint16_t> flags;
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (std::memcmp(&zip[at], "PK\x01\x02", 4) != 0) continue;
    const std::size_t name_size = Read16(zip, at + 28);
    flags[std::string(zip.begin() + at + 46, zip.begin() + at + 46 + name_size)] =
        Read16(zip, at + 8);
  }
  return flags;
}
constexpr uint16_t kUtf8Flag = 1 << 11;

// ---- names --------------------------------------------------------------------------------

// One layout, unpacked into a directory and packed into a zip: every name resolves alike in
// both, with the same file, rule and DOS error.
TEST(ZipDemoNames, ResolveAsInTheDirectory) {
  TempDir dir;
  const std::vector<ZipItem> files = {
      {"Kuva1.PCX", {1}},
      {"Kuvat/TAKA.pcx", {2}},
      {"Kuvat\\Sub\\deep.pcx", {3}},  // either separator
      {"K\x8eVA.PCX", {5}},           // KÄVA.PCX as CP437 bytes
      {"K\xc3\x84VI.PCX", {6}, Stored::kUtf8},
      {"SAVILOMA.PCX", {10}},
      {"KUVAKANS/SIS\xc3\x84LT\xc3\x96.PCX", {12}, Stored::kUtf8},
      {"tupla.pcx", {15}},
      {"TUPLA.pcx", {16}},
      {"Tyhja/", {}, Stored::kCp437, ZipItem::kDirectory},
  };
  // In the zip alone: names that leave the demo, and a link, which is no regular file (on
  // disk a FIFO stands in for it).
  std::vector<ZipItem> items = files;
  for (const char* out : {"../ULOS.PCX", "/ABS.PCX", "\\ABS2.PCX", "C:DRIVE.PCX", "c:\\DRIVE2.PCX",
                          "Kuvat/../YLOS.PCX", "Kuvat\\..\\..\\YLOS2.PCX"}) {
    items.push_back({out, {99}});
  }
  items.push_back({"ERIKOIS.PCX",
                   {'K', 'u', 'v', 'a', '1', '.', 'P', 'C', 'X'},
                   Stored::kCp437,
                   ZipItem::kLink});
  WriteZip(dir / "demo.zip", items);
  const fs::path unpacked = dir / "demo";
  for (const ZipItem& f : files) {
    std::string path = f.name;
    std::replace(path.begin(), path.end(), '\\', '/');
    fs::create_directories((unpacked / path).parent_path());
    if (f.kind == ZipItem::kDirectory) {
      fs::create_directories(unpacked / path);
    } else {
      WriteBytes(unpacked / path, f.bytes);
    }
  }
  ASSERT_EQ(mkfifo((unpacked / "ERIKOIS.PCX").c_str(), 0600), 0);
  std::string error;
  const std::optional<DemoFiles> zip = OpenDemo(dir / "demo.zip", error);
  ASSERT_TRUE(zip && zip->zip) << error;
  const std::optional<DemoFiles> disk = OpenDemo(unpacked, error);
  ASSERT_TRUE(disk && !disk->zip) << error;

  struct Case {
    std::string name;
    int error;          // opening it
    std::string found;  // its file, relative to the demo
    NameMatch match;
    int byte;  // the file's one byte
  } cases[] = {
      {"Kuva1.PCX", 0, "Kuva1.PCX", NameMatch::kExact, 1},
      {"KUVA1.PCX", 0, "Kuva1.PCX", NameMatch::kIgnoringCase, 1},
      {"kuvat\\taka.PCX", 0, "Kuvat/TAKA.pcx", NameMatch::kIgnoringCase, 2},
      {"KUVAT\\SUB\\DEEP.PCX", 0, "Kuvat/Sub/deep.pcx", NameMatch::kIgnoringCase, 3},
      {"Kuvat/Sub/deep.pcx", 0, "Kuvat/Sub/deep.pcx", NameMatch::kExact, 3},
      {std::string("kuva1.pcx\0garbage", 17), 0, "Kuva1.PCX", NameMatch::kIgnoringCase, 1},
      {"k\x84va.pcx", 0, "K\x8eVA.PCX", NameMatch::kIgnoringCase, 5},  // ä folds to Ä
      {"K\x8eVI.PCX", 0, "K\xc3\x84VI.PCX", NameMatch::kCp437AsUtf8, 6},
      {"k\x84vi.pcx", 0, "K\xc3\x84VI.PCX", NameMatch::kCp437AsUtf8, 6},
      {"SAVILOMA1.PCX", 0, "SAVILOMA.PCX", NameMatch::kDosShortName, 10},
      {"KUVAKANSIO\\SIS\x8eLT\x99.PCX", 0, "KUVAKANS/SIS\xc3\x84LT\xc3\x96.PCX",
       NameMatch::kDosShortName, 12},
      {"Tupla.PCX", 0, "TUPLA.pcx", NameMatch::kIgnoringCase, 16},
      {"puuttuu.pcx", kFileNotFound, "", NameMatch::kExact, 0},
      {"SAVILOMB1.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"eiole\\taka.pcx", kPathNotFound, "", NameMatch::kExact, 0},
      {"Kuva1.PCX\\taka.pcx", kPathNotFound, "", NameMatch::kExact, 0},  // a file on the way
      {"TYHJA", kAccessDenied, "Tyhja", NameMatch::kIgnoringCase, 0},    // a directory
      {"erikois.pcx", kAccessDenied, "ERIKOIS.PCX", NameMatch::kIgnoringCase, 0},
      {"..\\Kuva1.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"\\Kuva1.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"C:KUVA1.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"kuvat\\..\\kuva1.pcx", kFileNotFound, "", NameMatch::kExact, 0},
      // The zip's entries that name no file.
      {"ULOS.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"ABS.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"ABS2.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"DRIVE.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"C:DRIVE.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"DRIVE2.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"YLOS.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"KUVAT\\YLOS.PCX", kFileNotFound, "", NameMatch::kExact, 0},
      {"YLOS2.PCX", kFileNotFound, "", NameMatch::kExact, 0},
  };
  for (const auto& [demo, where] : {std::pair{*disk, "directory"}, std::pair{*zip, "zip"}}) {
    SetDemoFiles(demo);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(where) + ": " + c.name);
      const Resolved r = ResolveDemoName(c.name);
      EXPECT_EQ(r.error, c.error == kAccessDenied ? 0 : c.error);
      EXPECT_EQ(r.relative, fs::path(c.found));
      if (r.error == 0) {
        EXPECT_EQ(r.path, demo.path / c.found);
        EXPECT_EQ(r.match, c.match);
      }
      EXPECT_EQ(FileExists(c.name), c.error == 0);
      try {
        DosFile file(c.name);
        EXPECT_EQ(c.error, 0);
        EXPECT_EQ(file.Size(), 1u);
        for (int expected : {c.byte, 26, 26}) EXPECT_EQ(file.ReadByte(), expected);
        file.Close();
        EXPECT_EQ(FileSizeOf(c.name), 1u);
        EXPECT_EQ(ReadDemoFile(c.name, 1), std::vector<uint8_t>{static_cast<uint8_t>(c.byte)});
        EXPECT_EQ(ReadDemoFile(c.name, 0), std::nullopt);  // larger than the limit
      } catch (const DosError& e) {
        EXPECT_EQ(e.code, c.error);
        EXPECT_EQ(e.operation, "open");
        EXPECT_EQ(ReadDemoFile(c.name, 1), std::nullopt);
      }
    }
  }
  SetDemoDirectory(".");
}

// A zip whose entries all sit in one folder plays that folder; one with anything beside the
// folder plays its top.
TEST(ZipDemoNames, OneTopLevelFolderIsTheDemo) {
  TempDir dir;
  struct Case {
    std::string what;
    std::vector<ZipItem> items;
    std::string name;
    int error;
    std::string found;
  } cases[] = {
      {"one folder",
       {{"Demo/", {}, Stored::kCp437, ZipItem::kDirectory},
        {"Demo/SL.SEG", {1}},
        {"Demo/KUVAT/A.PCX", {2}}},
       "sl.seg",
       0,
       "SL.SEG"},
      {"one folder, no entry of its own",
       {{"Demo\\SL.SEG", {1}}, {"Demo\\KUVAT\\A.PCX", {2}}},
       "KUVAT\\A.PCX",
       0,
       "KUVAT/A.PCX"},
      {"one folder and an entry that names no file",
       {{"Demo/SL.SEG", {1}}, {"../x", {2}}},
       "SL.SEG",
       0,
       "SL.SEG"},
      {"two folders", {{"Demo/SL.SEG", {1}}, {"Muu/SL.SEG", {2}}}, "SL.SEG", kFileNotFound, ""},
      {"two folders, by the folder",
       {{"Demo/SL.SEG", {1}}, {"Muu/SL.SEG", {2}}},
       "demo\\sl.seg",
       0,
       "Demo/SL.SEG"},
      {"a file beside the folder",
       {{"Demo/SL.SEG", {1}}, {"LUEMINUT.TXT", {2}}},
       "SL.SEG",
       kFileNotFound,
       ""},
      {"a file at the top", {{"SL.SEG", {1}}}, "SL.SEG", 0, "SL.SEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteZip(dir / "demo.zip", c.items);
    std::string error;
    const auto zip = OpenZipDemo(dir / "demo.zip", error);
    ASSERT_NE(zip, nullptr) << error;
    SetDemoFiles({dir / "demo.zip", zip});
    const Resolved r = ResolveDemoName(c.name);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.relative, fs::path(c.found));
  }
  SetDemoDirectory(".");
}

// ---- refusals -----------------------------------------------------------------------------

// What opening a zip (or the demo at a path) gives: "opened", or the line the program prints.
std::string Opening(const fs::path& path) {
  std::string error;
  return OpenDemo(path, error) ? "opened" : error;
}

TEST(ZipDemoRefusals, EachWithOneLine) {
  TempDir dir;
  WriteZip(dir / "good.zip", {{"SL.SEG", std::vector<uint8_t>(630, 7)}, {"KUVA.PCX", {1, 2, 3}}},
           true);
  const std::vector<uint8_t> good = ReadBytes(dir / "good.zip");
  ASSERT_EQ(Opening(dir / "good.zip"), "opened");
  // The first entry's data starts after its local header, name and extra field.
  const std::size_t data = 30 + Read16(good, 26) + Read16(good, 28);
  std::vector<uint8_t> bad_crc = good;
  bad_crc[data + 100] ^= 0xFF;
  std::vector<ZipItem> many;
  for (int i = 0; i <= 4096; ++i) many.push_back({std::to_string(i), {}});
  WriteZip(dir / "many.zip", many, true);
  ASSERT_EQ(mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;  // written to `name` unless empty
    std::string line;            // after "PATH: "
  } cases[] = {
      {"text.zip", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a zip file"},
      {"empty.zip", {}, "not a zip file"},
      {"cut-in-data.zip", Truncated(good, good.size() / 2), "cut short"},
      {"cut-in-directory.zip", Truncated(good, good.size() - 10), "cut short"},
      {"bad-crc.zip", bad_crc, "bad CRC in SL.SEG"},
      {"many.zip", {}, "more than 4096 entries"},
      {"fifo.zip", {}, "not a regular file"},  // refused at once: nothing waits for a writer
      {"missing.zip", {}, "No such file or directory"},
  };
  WriteBytes(dir / "empty.zip", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) WriteBytes(dir / c.name, c.bytes);
    EXPECT_EQ(Opening(dir / c.name), (dir / c.name).string() + ": " + c.line);
  }
  EXPECT_EQ(Opening("/dev/zero"), "/dev/zero: not a regular file");
  EXPECT_EQ(Opening(dir.path()), "opened");  // a directory is a demo as it is
}

// What opening the zip at `path` gives in a child process (nothing is opened when the path is
// empty), with the child's peak memory.
struct InChild {
  std::string line;
  long peak_kib = 0;
  double seconds = 0;
};
InChild OpenInChild(const fs::path& path) {
  InChild result;
  int out[2];
  if (pipe(out) != 0) return result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t measurer = fork();
  if (measurer == 0) {
    // Its one child opens the zip, so that RUSAGE_CHILDREN is that child's alone.
    ::close(out[0]);
    const pid_t worker = fork();
    if (worker == 0) {
      std::string error;
      const std::string line = path.empty()               ? "nothing"
                               : OpenZipDemo(path, error) ? "opened"
                                                          : error;
      (void)!::write(out[1], (line + "\n").data(), line.size() + 1);
      _exit(0);
    }
    int status = 0;
    waitpid(worker, &status, 0);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const std::string peak = std::to_string(usage.ru_maxrss);
    (void)!::write(out[1], peak.data(), peak.size());
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  ::close(out[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (measurer > 0) waitpid(measurer, &status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t newline = got.find('\n');
  if (measurer < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      newline == std::string::npos) {
    return result;
  }
  result.line = got.substr(0, newline);
  result.peak_kib = std::stol(got.substr(newline + 1));
  return result;
}

// A zip bomb: a small file whose entries expand past the limit, once declaring it in its
// headers and once hiding it behind sizes too small. Each is refused, and the child that
// opens it takes little more memory than one that opens nothing (a fork starts with its
// parent's, which earlier tests in this process may have made large).
TEST(ZipDemoRefusals, BombIsRefusedInLittleMemory) {
  TempDir dir;
  constexpr uint64_t kEntry = (kZipExpandedLimit >> 1) + (1 << 20);  // two pass the limit
  WriteZip(dir / "bomb.zip", {{"NOLLA.PCX", {}, Stored::kCp437, ZipItem::kFile, kEntry},
                              {"NOLLA2.PCX", {}, Stored::kCp437, ZipItem::kFile, kEntry}});
  std::vector<uint8_t> bomb = ReadBytes(dir / "bomb.zip");
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  // The first entry claims 1,000 bytes, in its local header and in the zip's directory.
  const auto central = static_cast<std::size_t>(
      std::search(bomb.begin(), bomb.end(), "PK\x01\x02", "PK\x01\x02" + 4) - bomb.begin());
  Write32(bomb, 22, 1000);
  Write32(bomb, central + 24, 1000);
  WriteBytes(dir / "hidden.zip", bomb);

  const InChild idle = OpenInChild({});
  ASSERT_EQ(idle.line, "nothing");
  struct Case {
    std::string name;
    std::string line;
  } cases[] = {
      {"bomb.zip", "expands past 256 MiB"},
      {"hidden.zip", "NOLLA.PCX expands past the size its header declares"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InChild opened = OpenInChild(dir / c.name);
    EXPECT_EQ(opened.line, (dir / c.name).string() + ": " + c.line);
    EXPECT_LT(opened.peak_kib - idle.peak_kib, 64 << 10);  // the entries expand to 258 MiB
    RecordProperty(c.name + "_peak_kib", std::to_string(opened.peak_kib));
    RecordProperty(c.name + "_ms", std::to_string(static_cast<int>(opened.seconds * 1000)));
  }
  RecordProperty("idle_peak_kib", std::to_string(idle.peak_kib));
}

// ---- a whole show -------------------------------------------------------------------------

struct Played {
  int status = -1;
  std::string console;
  std::vector<std::vector<uint8_t>> scanouts;  // the picture and the palette of each
  std::vector<int16_t> audio;
};

Played Play(const DemoFiles& demo) {
  Played played;
  testing::ConsoleCapture console;
  VirtualHostOptions options;
  options.console_out = console.file();
  options.max_ticks = 20 * kTicksPerSecond;
  options.on_scanout = [&](const VgaState& vga, int64_t) {
    std::vector<uint8_t>& s =
        played.scanouts.emplace_back(vga.video.begin(), vga.video.begin() + kScreenBytes);
    s.insert(s.end(), vga.dac.begin(), vga.dac.end());
  };
  options.on_audio = [&](const int16_t* samples, std::size_t frames) {
    played.audio.insert(played.audio.end(), samples, samples + 2 * frames);
  };
  VirtualHost host(std::move(options));
  // A directory through the path callers have always passed.
  played.status = demo.zip ? RunShow(host, demo) : RunShow(host, demo.path);
  played.console = console.Text();
  return played;
}

// The demo's picture is named with ä in SL.SEG; the zips store the name as CP437 bytes
// without the UTF-8 flag, and as UTF-8 with it inside one top-level folder.
TEST(ZipDemoShow, PlaysAsFromItsDirectory) {
  TempDir dir;
  const fs::path demo = dir / "demo";
  fs::create_directory(demo);
  WriteS3mFile(demo / "MUSA.S3M", SimpleSong({0, 1, 2}, 2, 250));
  WriteBytes(demo / "K\x84VA.PCX", MarkedPicture(1));
  WriteBytes(demo / "TOINEN.PCX", MarkedPicture(2));
  WriteBytes(demo / "SL.SEG", writers::SceneFileBytes(
                                  "musa.s3m", {writers::Picture("K\x84VA.PCX", 2),
                                               writers::Picture("TOINEN.PCX", 5), writers::End()}));
  auto item = [&](const std::string& file, std::string stored, Stored form) {
    return ZipItem{std::move(stored), ReadBytes(demo / file), form};
  };
  WriteZip(dir / "cp437.zip",
           {item("SL.SEG", "SL.SEG", Stored::kCp437), item("MUSA.S3M", "MUSA.S3M", Stored::kCp437),
            item("K\x84VA.PCX", "K\x84VA.PCX", Stored::kCp437),
            item("TOINEN.PCX", "TOINEN.PCX", Stored::kCp437)});
  WriteZip(dir / "utf8.zip", {item("SL.SEG", "Demo/SL.SEG", Stored::kUtf8),
                              item("MUSA.S3M", "Demo/MUSA.S3M", Stored::kUtf8),
                              item("K\x84VA.PCX", "Demo/K\xc3\xa4VA.PCX", Stored::kUtf8),
                              item("TOINEN.PCX", "Demo/TOINEN.PCX", Stored::kUtf8)});
  EXPECT_EQ(EntryFlags(ReadBytes(dir / "cp437.zip")).at("K\x84VA.PCX") & kUtf8Flag, 0);
  EXPECT_NE(EntryFlags(ReadBytes(dir / "utf8.zip")).at("Demo/K\xc3\xa4VA.PCX") & kUtf8Flag, 0);

  const Played from_dir = Play({demo, nullptr});
  ASSERT_EQ(from_dir.status, 0) << from_dir.console;
  EXPECT_NE(from_dir.console.find("jotta sin"), std::string::npos);  // the credits
  EXPECT_GT(from_dir.scanouts.size(), 150u);                         // two scenes of 1.28 s
  EXPECT_GT(from_dir.audio.size(), 2u * 44100u);
  for (const char* zip_name : {"cp437.zip", "utf8.zip"}) {
    SCOPED_TRACE(zip_name);
    std::string error;
    const std::optional<DemoFiles> zip = OpenDemo(dir / zip_name, error);
    ASSERT_TRUE(zip && zip->zip) << error;
    const Played from_zip = Play(*zip);
    EXPECT_EQ(from_zip.status, from_dir.status);
    EXPECT_EQ(from_zip.console, from_dir.console);
    EXPECT_EQ(from_zip.scanouts.size(), from_dir.scanouts.size());
    EXPECT_TRUE(from_zip.scanouts == from_dir.scanouts);
    EXPECT_TRUE(from_zip.audio == from_dir.audio);
  }
  SetDemoDirectory(".");
}

// ---- the tool -----------------------------------------------------------------------------

// The example demo zipped: render writes the directory's dump, WAV and console text, check
// reports the same but for the demo's name; a zip that is no zip, and a name with nothing at
// it, are one line each.
TEST(ZipDemoTool, RenderAndCheckTakeTheZipAsTheDirectory) {
  TempDir dir;
  const fs::path example = dir / "example";
  fs::create_directory(example);
  const testing::ProgramRun made =
      testing::RunProgram({SAVILOMA_EXAMPLE_DEMO_PATH, example.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<ZipItem> items;
  for (const fs::directory_entry& e : fs::directory_iterator(example)) {
    items.push_back({e.path().filename().string(), ReadBytes(e.path())});
  }
  const fs::path zip = dir / "example.zip";
  WriteZip(zip, items);
  auto tool = [](std::vector<std::string> args) {
    args.insert(args.begin(), SAVILOMA_TOOL_PATH);
    return testing::RunProgram(args);
  };

  std::map<std::string, testing::ProgramRun> renders;
  for (const fs::path& demo : {example, zip}) {
    const std::string name = demo.filename().string();
    renders[name] =
        tool({"render", demo.string(), "--quiet", "--vga-dump", (dir / (name + ".vga")).string(),
              "--audio", (dir / (name + ".wav")).string()});
    EXPECT_EQ(renders[name].status, 0) << renders[name].err;
  }
  EXPECT_EQ(renders["example.zip"].out, renders["example"].out);
  EXPECT_GT(fs::file_size(dir / "example.vga"), 1000u * (kScreenBytes + 768));
  EXPECT_TRUE(ReadBytes(dir / "example.zip.vga") == ReadBytes(dir / "example.vga"));
  EXPECT_TRUE(ReadBytes(dir / "example.zip.wav") == ReadBytes(dir / "example.wav"));

  // The JSON names the demo on a line of its own.
  auto without_name = [](std::string json) {
    const std::size_t at = json.find("  \"demo\": ");
    if (at != std::string::npos) json.erase(at, json.find('\n', at) + 1 - at);
    return json;
  };
  const testing::ProgramRun from_dir = tool({"check", "--json", example.string()});
  const testing::ProgramRun from_zip = tool({"check", "--json", zip.string()});
  EXPECT_EQ(from_dir.status, 0);
  EXPECT_EQ(from_zip.status, 0);
  EXPECT_NE(from_zip.out.find(JsonString(zip.string())), std::string::npos);
  EXPECT_NE(without_name(from_dir.out), from_dir.out);
  EXPECT_EQ(without_name(from_zip.out), without_name(from_dir.out));

  WriteBytes(dir / "bad.zip", {'P', 'K', 3, 4, 0, 0});
  const std::string missing = (dir / "no-such-demo").string();
  struct Refusal {
    std::vector<std::string> args;
    int status;
    const char* says;
  } refusals[] = {
      {{"render", (dir / "bad.zip").string(), "--vga-dump", (dir / "x.vga").string()},
       1,
       "bad.zip: "},
      {{"check", (dir / "bad.zip").string()}, 1, "bad.zip: "},
      {{"render", missing, "--vga-dump", (dir / "x.vga").string()},
       1,
       "no such demo directory or zip"},
      {{"check", missing}, 2, "no such demo directory or zip"},
      {{"check", "--json", missing}, 2, "no such demo directory or zip"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args.front() + " " + r.args[1]);
    const testing::ProgramRun run = tool(r.args);
    EXPECT_EQ(run.status, r.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("SL.SEG"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "x.vga"));
  }
}

}  // namespace
}  // namespace sav
