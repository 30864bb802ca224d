// Standard output on a full device: the show plays and shuts down as it would, then the lost
// console is reported once on standard error and the run fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/demo.h"
#include "fixtures/s3m_writer.h"
#include "fixtures/xvfb.h"

namespace sav {
namespace {

using testing::End;
using testing::Picture;
using testing::TempDir;

// `argv` run with its standard output on /dev/full.
std::vector<std::string> OntoFullDevice(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
  return argv;
}

const std::string kFull = "writing to standard output failed: No space left on device\n";

TEST(FullOutput, RenderSaysSoOnceAndFails) {
  struct Case {
    const char* what;
    std::vector<testing::SceneRecord> records;
    int status;
  } cases[] = {
      {"normal end", {End()}, 1},
      // The show's own failure keeps its number: it says more than the lost text would.
      {"run-time error", {Picture("PUUTTUU.PCX", 0), End()}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
    WriteBytes(dir / "SL.SEG", testing::SceneFileBytes("MUSA.S3M", c.records));
    testing::ProgramRun run =
        testing::RunProgram(OntoFullDevice({SAVILOMA_TOOL_PATH, "render", dir.path().string()}));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "saviloma-tool: " + kFull);
  }
}

// Named for the desktop tests, which run again under the thread sanitizer.
TEST(DesktopPlayer, AFullStandardOutputIsSaidOnceAndFails) {
  testing::XvfbServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  TempDir dir;
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
  WriteBytes(dir / "SL.SEG", testing::SceneFileBytes("MUSA.S3M", {End()}));
  testing::ChildProgram player(OntoFullDevice({SAVILOMA_PLAYER_PATH}), dir.path(),
                               {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy",
                                "SDL_RENDER_DRIVER=software", "SAVILOMA_FULLSCREEN=0"});
  auto run = player.Wait(30);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->err, "saviloma: " + kFull);
}

}  // namespace
}  // namespace sav
