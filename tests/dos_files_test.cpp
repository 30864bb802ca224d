#include "host/dos_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/demo.h"

namespace sav {
namespace {

using testing::TempDir;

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resolved r = ResolveDemoName(c.name);
    EXPECT_EQ(r.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(r.path, dir_.path() / c.found);
    }
  }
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

}  // namespace
}  // namespace sav
