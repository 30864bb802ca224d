// A picture that cannot be read ends the show with the run-time error report; its DOS error
// number is the exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/demo.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::TempDir;
using writers::End;
using writers::Picture;

TEST(RunTimeError, APictureThatCannotBeOpenedEndsTheShowWithItsNumber) {
  struct Case {
    std::string picture;
    int status;
    std::string report;
  } cases[] = {
      {"PUUTTUU.PCX", 2, "Runtime error 2: file not found (open 'PUUTTUU.PCX')"},
      {"", 2, "Runtime error 2: file not found (open '')"},
      {"..\\KUVA.PCX", 2, "Runtime error 2: file not found (open '..\\KUVA.PCX')"},
      {"EIOLE\\K.PCX", 3, "Runtime error 3: path not found (open 'EIOLE\\K.PCX')"},
      {"KANSIO", 5, "Runtime error 5: file access denied (open 'KANSIO')"},
      // A link that leads out of the demo directory (to the process's own memory, which
      // would fail to read) names no file of the demo's.
      {"MUISTI.PCX", 2, "Runtime error 2: file not found (open 'MUISTI.PCX')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    TempDir dir;
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
    std::filesystem::create_directory(dir / "kansio");
    std::filesystem::create_symlink("/proc/self/mem", dir / "MUISTI.PCX");
    WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", {Picture(c.picture, 0), End()}));
    testing::ShowRun run = testing::PlayDemo(dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.console, "Odota... laskee...\n" + c.report + "\n");
  }
}

TEST(RunTimeError, ANameFromTheSceneFileReachesTheTerminalAsGlyphsOnOneLine) {
  struct Case {
    std::string picture;  // at most the 12 bytes of the name field
    std::string shown;
  } cases[] = {
      {"\x1b]0;PWN\x07\x1b[2J", "←]0;PWN•←[2J"},  // would set the title and clear the screen
      {"A\nB.PCX", "A◙B.PCX"},                    // would split the report in two
      {"A\rB.PCX", "A♪B.PCX"},                    // would write over its start
      {std::string("A\0B.PCX", 7), "A B.PCX"},    // the name ends at the zero, the report not
      {"\x7f\x01.PCX", "⌂☺.PCX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
    WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", {Picture(c.picture, 0), End()}));
    testing::ShowRun run = testing::PlayDemo(dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.console,
              "Odota... laskee...\nRuntime error 2: file not found (open '" + c.shown + "')\n");
  }
}

TEST(RunTimeError, TheToolExitsWithTheSameNumber) {
  TempDir dir;
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
  WriteBytes(dir / "SL.SEG",
             writers::SceneFileBytes("MUSA.S3M", {Picture("EIOLE\\K.PCX", 0), End()}));
  testing::ProgramRun run =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "render", dir.path().string()});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "Odota... laskee...\nRuntime error 3: path not found (open 'EIOLE\\K.PCX')\n");
}

}  // namespace
}  // namespace sav
