/*
 * Checks how the scene file is found, checked for size and read, and how names are taken from it.
 * The first tests play a whole show and look at its console text and exit status; the later ones
 * call the reader directly, through the shared demo directory and SceneData().
 */
#include "driver/scene_file.h"

#include <gtest/gtest.h>

#include "fixtures/demo.h"
#include "host/dos_files.h"

namespace sav {
namespace {

using testing::PlayDemo;
using testing::TempDir;

const std::string& kNotFoundUtf8 = testing::kSceneFileMissingUtf8;
const std::string kBadUtf8 = "Virhe: 'SL.SEG' on huono. Se ei vaan kelpaa. Kummaa?\n";

TEST(SceneFileCheck, MissingSceneFileIsTheOnlyOutput) {
  TempDir dir;
  testing::ShowRun run = PlayDemo(dir.path());
  EXPECT_EQ(run.console, kNotFoundUtf8);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.scanouts, 0);
}

TEST(SceneFileCheck, WrongSizeIsTheOnlyOutput) {
  // Only 630 bytes will do: these are nothing, a single byte, one off on either side, and double.
  for (std::size_t size : {0u, 1u, 629u, 631u, 1260u}) {
    SCOPED_TRACE(size);
    TempDir dir;
    WriteBytes(dir / "SL.SEG", std::vector<uint8_t>(size, 2));
    testing::ShowRun run = PlayDemo(dir.path());
    EXPECT_EQ(run.console, kBadUtf8);
    EXPECT_EQ(run.status, 1);
  }
}

TEST(SceneFileCheck, ADirectoryCalledSlSegIsMissing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "SL.SEG");
  EXPECT_EQ(PlayDemo(dir.path()).console, kNotFoundUtf8);
}

TEST(SceneFileRead, KeepsEveryByteAsItIs) {
  TempDir dir;
  std::vector<uint8_t> bytes(630);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  // Carriage return, line feed and the DOS end-of-file mark, which a text-mode read could change
  // or stop at.
  bytes[15] = 13;
  bytes[16] = 10;
  bytes[17] = 26;
  bytes[629] = 26;
  WriteBytes(dir / "sl.seg", bytes);  // found without regard to case
  SetDemoDirectory(dir.path());
  ReadSceneFile();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), SceneData().begin()));
}

TEST(SceneFileRead, NameFieldsDropEverySpace) {
  struct Case {
    std::string field;  // 12 bytes
    std::string name;
  } cases[] = {
      {"MUSA.S3M    ", "MUSA.S3M"},
      {"    MUSA.S3M", "MUSA.S3M"},
      {"  MU SA.S3M ", "MUSA.S3M"},
      {"M U S A . S ", "MUSA.S"},
      {"            ", ""},
      {std::string("MUSA.S3M\0\0\0\0", 12), std::string("MUSA.S3M\0\0\0\0", 12)},
      {"ABCDEFGH.S3M", "ABCDEFGH.S3M"},
      {"\x8e\x84NI.S3M    ", "\x8e\x84NI.S3M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A shorter field would leave 0xAA filler inside the 12 bytes read.
    ASSERT_EQ(c.field.size(), 12u);
    SceneData().fill(0xAA);
    std::copy(c.field.begin(), c.field.end(), SceneData().begin() + 2);
    EXPECT_EQ(ReadNameField(2), c.name);
  }
}

// ReadNameField keeps zeros, so the file lookup itself must end the name at the first one.
TEST(SceneFileRead, ZeroFilledNameOpensTheSameFileAsSpaceFilled) {
  TempDir dir;
  WriteBytes(dir / "MUSA.S3M", {1, 2, 3});
  SetDemoDirectory(dir.path());
  EXPECT_TRUE(FileExists(std::string("MUSA.S3M\0\0\0\0", 12)));
}

}  // namespace
}  // namespace sav
