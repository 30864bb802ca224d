#include "host/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "fixtures/demo.h"

namespace sav {
namespace {

using testing::TempDir;

// Resolves `name`; checks the error and, when there is none, the file found, that it opens,
// and (when given) the rule that found it.
void ExpectResolved(const std::string& name, int error, const std::filesystem::path& found,
                    std::optional<NameMatch> match = std::nullopt) {
  SCOPED_TRACE(name);
  Resolved r = ResolveDemoName(name);
  EXPECT_EQ(r.error, error);
  if (error != 0) return;
  EXPECT_EQ(r.path, found);
  if (match) {
    EXPECT_EQ(r.match, *match);
  }
  EXPECT_TRUE(FileExists(name));
}

class DemoNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "Kuvat" / "Sub");
    WriteBytes(dir_ / "Kuva1.PCX", {1});
    WriteBytes(dir_ / "Kuvat" / "TAKA.pcx", {2});
    WriteBytes(dir_ / "Kuvat" / "Sub" / "deep.pcx", {3});
    WriteBytes(dir_.path().parent_path() / (dir_.path().filename().string() + "-outside"), {4});
    SetDemoDirectory(dir_.path());
  }
  void TearDown() override {
    std::filesystem::remove(dir_.path().parent_path() /
                            (dir_.path().filename().string() + "-outside"));
  }
  TempDir dir_;
};

TEST_F(DemoNames, ResolveInsideTheDemoDirectoryOnly) {
  const std::string outside = "..\\" + dir_.path().filename().string() + "-outside";
  struct Case {
    std::string name;
    int error;
    std::string found;  // relative to the demo directory
  } cases[] = {
      {"Kuva1.PCX", 0, "Kuva1.PCX"},
      {"KUVA1.PCX", 0, "Kuva1.PCX"},
      {"kuva1.pcx", 0, "Kuva1.PCX"},
      {"kuvat\\taka.PCX", 0, "Kuvat/TAKA.pcx"},
      {"KUVAT\\SUB\\DEEP.PCX", 0, "Kuvat/Sub/deep.pcx"},
      {"kuvat/taka.pcx", 0, "Kuvat/TAKA.pcx"},
      {std::string("kuva1.pcx\0garbage", 17), 0, "Kuva1.PCX"},
      {"puuttuu.pcx", kFileNotFound, ""},
      {"eiole\\taka.pcx", kPathNotFound, ""},
      {"", kFileNotFound, ""},
      {std::string("\0kuva1.pcx", 10), kFileNotFound, ""},
      {"..\\Kuva1.PCX", kFileNotFound, ""},
      {outside, kFileNotFound, ""},
      {"kuvat\\..\\kuva1.pcx", kFileNotFound, ""},
      {"\\Kuva1.PCX", kFileNotFound, ""},
      {"/etc/passwd", kFileNotFound, ""},
      {"C:KUVA1.PCX", kFileNotFound, ""},
      {"C:\\KUVA1.PCX", kFileNotFound, ""},
  };
  for (const Case& c : cases) ExpectResolved(c.name, c.error, dir_.path() / c.found);
}

TEST_F(DemoNames, FileExistsNeedsAFileThatOpens) {
  EXPECT_TRUE(FileExists("KUVA1.PCX"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("KUVAT"));  // a directory is no file
  EXPECT_FALSE(FileExists("..\\KUVA1.PCX"));
}

TEST_F(DemoNames, ReaderYields26AtTheEndAndKeepsDoingSo) {
  WriteBytes(dir_ / "data.bin", {13, 10, 26, 0, 255});
  DosFile f("DATA.BIN");
  for (int expected : {13, 10, 26, 0, 255, 26, 26, 26}) EXPECT_EQ(f.ReadByte(), expected);
  f.Close();
}

TEST_F(DemoNames, OpenFailuresCarryTheirDosNumbers) {
  auto open_error = [](const std::string& name) {
    try {
      DosFile f(name);
    } catch (const DosError& e) {
      EXPECT_EQ(e.name, name);
      return e.code;
    }
    return 0;
  };
  EXPECT_EQ(open_error("puuttuu.pcx"), kFileNotFound);
  EXPECT_EQ(open_error("eiole\\x.pcx"), kPathNotFound);
  EXPECT_EQ(open_error("Kuvat"), kAccessDenied);
  EXPECT_EQ(FileSizeOf("kuva1.pcx"), 1u);
  EXPECT_THROW(FileSizeOf("puuttuu"), DosError);
}

// Names as archives from DOS bring them: CP437 bytes stored raw or as UTF-8, in either letter
// case, and longer than DOS's 8.3 cut.
TEST_F(DemoNames, CodePage437AndShortNames) {
  namespace fs = std::filesystem;
  WriteBytes(dir_ / "K\x8eVA.PCX", {5});              // KÄVA.PCX as its raw bytes
  WriteBytes(dir_ / "K\xc3\x84VI.PCX", {6});          // KÄVI.PCX as UTF-8
  WriteBytes(dir_ / "p\xc3\xb6ll\xc3\xb6.pcx", {7});  // pöllö.pcx as UTF-8
  WriteBytes(dir_ / "\x84iti.pcx", {8});              // äiti.pcx as raw bytes
  WriteBytes(dir_ /
                 "\xc3\xa7"
                 "a\xc3\xb1"
                 "a.pcx",
             {9});  // çaña.pcx as UTF-8
  WriteBytes(dir_ / "SAVILOMA.PCX", {10});
  fs::create_directories(dir_ / "KUVAKANS");
  WriteBytes(dir_ / "KUVAKANS" / "SIS\xc3\x84LT\xc3\x96.PCX", {12});  // SISÄLTÖ.PCX
  // Both forms of one name: the raw bytes come first.
  WriteBytes(dir_ / "\x94LJY.PCX", {13});
  WriteBytes(dir_ / "\xc3\xb6LJY.PCX", {14});
  // Two names that differ only in case: the first in byte order.
  WriteBytes(dir_ / "tupla.pcx", {15});
  WriteBytes(dir_ / "TUPLA.pcx", {16});
  struct Case {
    std::string name;
    int error;
    std::string found;
    NameMatch match;
  } cases[] = {
      {"K\x8eVA.PCX", 0, "K\x8eVA.PCX", NameMatch::kExact},
      {"k\x84va.pcx", 0, "K\x8eVA.PCX", NameMatch::kIgnoringCase},  // käva: ä folds to Ä
      {"K\x8eVI.PCX", 0, "K\xc3\x84VI.PCX", NameMatch::kCp437AsUtf8},
      {"k\x84vi.pcx", 0, "K\xc3\x84VI.PCX", NameMatch::kCp437AsUtf8},
      {"P\x99LL\x99.PCX", 0, "p\xc3\xb6ll\xc3\xb6.pcx", NameMatch::kCp437AsUtf8},  // PÖLLÖ
      {"\x8eITI.PCX", 0, "\x84iti.pcx", NameMatch::kIgnoringCase},                 // ÄITI
      {"\x80"
       "A\xa5"
       "A.PCX",
       0,
       "\xc3\xa7"
       "a\xc3\xb1"
       "a.pcx",
       NameMatch::kCp437AsUtf8},  // ÇAÑA
      {"SAVILOMA1.PCX", 0, "SAVILOMA.PCX", NameMatch::kDosShortName},
      {"saviloma.pcxx", 0, "SAVILOMA.PCX", NameMatch::kDosShortName},
      {"KUVAKANSIO\\SIS\x8eLT\x99.PCX", 0, "KUVAKANS/SIS\xc3\x84LT\xc3\x96.PCX",
       NameMatch::kDosShortName},
      {"\x99LJY.PCX", 0, "\x94LJY.PCX", NameMatch::kIgnoringCase},
      {"Tupla.PCX", 0, "TUPLA.pcx", NameMatch::kIgnoringCase},
      // Still nothing: another letter entirely, a cut that names no file, accents that are
      // not case pairs (à and A), a shorter name, which nothing lengthens.
      {"K\x8eV\x8e.PCX", kFileNotFound, "", NameMatch::kExact},
      {"SAVILOMB1.PCX", kFileNotFound, "", NameMatch::kExact},
      {"\x85ITI.PCX", kFileNotFound, "", NameMatch::kExact},
      {"SAVILOM.PCX", kFileNotFound, "", NameMatch::kExact},
      {"KUVAKANSIO\\EI.PCX", kFileNotFound, "", NameMatch::kExact},
      {"KUVAKANZIO\\SIS\x8eLT\x99.PCX", kPathNotFound, "", NameMatch::kExact},
  };
  for (const Case& c : cases) ExpectResolved(c.name, c.error, dir_.path() / c.found, c.match);
}

TEST(DosShortNameTest, CutsNameAtEightAndExtensionAtThree) {
  const std::pair<std::string, std::string> cases[] = {
      {"SAVILOMA1.PCX", "SAVILOMA.PCX"},
      {"KUVA.PCXX", "KUVA.PCX"},
      {"PITKANIMI.JPEG", "PITKANIM.JPE"},
      {"LYHYT.PC", "LYHYT.PC"},
      {"ILMANPISTETTA", "ILMANPIS"},
      {"A.B.C", "A.B"},
      {".PCX", ".PCX"},
  };
  for (const auto& [name, cut] : cases) EXPECT_EQ(DosShortName(name), cut) << name;
}

// Links are followed only while they stay beneath the demo directory; the kernel's own check
// and the walk that stands in for it where the kernel lacks it give the same answers.
TEST_F(DemoNames, LinksStayInsideTheDemoDirectory) {
  namespace fs = std::filesystem;
  fs::create_symlink("/", dir_ / "R");
  fs::create_symlink("/etc/passwd", dir_ / "ABS.PCX");
  fs::create_symlink("Kuvat", dir_ / "LINKDIR");
  fs::create_symlink("Kuvat/TAKA.pcx", dir_ / "LINK.PCX");
  fs::create_symlink("../Kuva1.PCX", dir_ / "Kuvat" / "YLOS.PCX");
  fs::create_symlink("../../" + dir_.path().filename().string() + "-outside",
                     dir_ / "Kuvat" / "ULOS.PCX");
  fs::create_symlink("../" + dir_.path().filename().string() + "/Kuva1.PCX", dir_ / "KIERTO.PCX");
  fs::create_symlink("SILMUKKA", dir_ / "SILMUKKA");
  struct Case {
    std::string relative;
    int errno_value;  // 0: opens, and is the file with `first_byte`
    int first_byte;
  } walks[] = {
      {"LINK.PCX", 0, 2},           {"LINKDIR/Sub/deep.pcx", 0, 3}, {"Kuvat/YLOS.PCX", 0, 1},
      {"Kuvat/../Kuva1.PCX", 0, 1}, {"R/etc/passwd", EXDEV, 0},     {"ABS.PCX", EXDEV, 0},
      {"Kuvat/ULOS.PCX", EXDEV, 0}, {"KIERTO.PCX", EXDEV, 0},  // out and back in: still out
      {"../x", EXDEV, 0},           {"SILMUKKA", ELOOP, 0},         {"PUUTTUU", ENOENT, 0},
  };
  const int root = ::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  for (bool use_openat2 : {true, false}) {
    for (const Case& c : walks) {
      SCOPED_TRACE(c.relative + (use_openat2 ? " (openat2)" : " (walk)"));
      errno = 0;
      const int fd = OpenBeneath(root, c.relative, O_RDONLY | O_CLOEXEC, use_openat2);
      if (c.errno_value != 0) {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.errno_value);
      } else {
        ASSERT_GE(fd, 0);
        uint8_t byte = 0;
        EXPECT_EQ(::read(fd, &byte, 1), 1);
        EXPECT_EQ(byte, c.first_byte);
      }
      if (fd >= 0) ::close(fd);
    }
  }
  ::close(root);

  // Through the demo's own names.
  EXPECT_EQ(ResolveDemoName("R\\etc\\passwd").error, kFileNotFound);
  EXPECT_EQ(ResolveDemoName("abs.pcx").error, kFileNotFound);
  EXPECT_EQ(ResolveDemoName("kuvat\\ulos.pcx").error, kFileNotFound);
  EXPECT_FALSE(FileExists("R\\etc\\passwd"));
  EXPECT_THROW(DosFile("R\\etc\\passwd"), DosError);
  EXPECT_EQ(ResolveDemoName("linkdir\\sub\\deep.pcx").error, 0);
  DosFile inside("KUVAT\\YLOS.PCX");
  EXPECT_EQ(inside.ReadByte(), 1);
}

// A FIFO, socket or directory where a file is expected is refused at once as access denied:
// nothing waits for a writer that never comes.
TEST_F(DemoNames, OnlyRegularFilesOpen) {
  ASSERT_EQ(mkfifo((dir_ / "PUTKI.PCX").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "PISTOKE.PCX").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::filesystem::create_symlink("PUTKI.PCX", dir_ / "LINKKI.PCX");
  for (const char* name : {"putki.pcx", "PISTOKE.PCX", "KUVAT", "LINKKI.PCX"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FileExists(name));
    try {
      DosFile f(name);
      ADD_FAILURE() << "opened";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code, kAccessDenied);
      EXPECT_EQ(e.operation, "open");
    }
    try {
      FileSizeOf(name);
      ADD_FAILURE() << "sized";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code, kAccessDenied);
    }
  }
  ::close(sock);
}

}  // namespace
}  // namespace sav
