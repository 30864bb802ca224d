// Standard output that cannot be written (a full device, a closed descriptor): the show plays
// and shuts down as it would, then the lost console is reported once on standard error and
// the run fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/demo.h"
#include "fixtures/xvfb.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::TempDir;
using writers::End;
using writers::Picture;

struct Output {
  const char* redirect;  // for the shell
  std::string reason;
};
const Output kOutputs[] = {
    {">/dev/full", "No space left on device"},
    // Closed at the start: the descriptor must not go to the first file the program opens.
    {">&-", "Bad file descriptor"},
};

// `argv` run with its standard output redirected.
std::vector<std::string> Redirected(const Output& output, std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + output.redirect});
  return argv;
}

std::string Failure(const std::string& program, const Output& output) {
  return program + ": writing to standard output failed: " + output.reason + "\n";
}

TEST(StandardOutput, RenderSaysOnceThatItCouldNotWriteAndFails) {
  struct Case {
    const char* what;
    std::vector<writers::SceneRecord> records;
    int status;
  } cases[] = {
      {"normal end", {End()}, 1},
      // The show's own failure keeps its number: it says more than the lost text would.
      {"run-time error", {Picture("PUUTTUU.PCX", 0), End()}, 2},
  };
  for (const Output& output : kOutputs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(output.redirect) + ", " + c.what);
      TempDir dir;
      WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
      WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", c.records));
      testing::ProgramRun run = testing::RunProgram(
          Redirected(output, {SAVILOMA_TOOL_PATH, "render", dir.path().string()}));
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err, Failure("saviloma-tool", output));
    }
  }
}

// check's report and seg's dump are lost the same way: said once, and the run fails (check
// keeps its own status when it has one).
TEST(StandardOutput, CheckAndSegDumpSayOnceThatTheyCouldNotWriteAndFail) {
  TempDir dir;
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", {End()}));
  TempDir empty;  // no scene file: check's own status 2
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {"check", {SAVILOMA_TOOL_PATH, "check", dir.path().string()}, 1},
      {"check --json", {SAVILOMA_TOOL_PATH, "check", "--json", dir.path().string()}, 1},
      {"check of a demo without a scene file",
       {SAVILOMA_TOOL_PATH, "check", empty.path().string()},
       2},
      {"seg dump", {SAVILOMA_TOOL_PATH, "seg", "dump", (dir / "SL.SEG").string()}, 1},
  };
  for (const Output& output : kOutputs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(output.redirect) + ", " + c.what);
      const testing::ProgramRun run = testing::RunProgram(Redirected(output, c.argv));
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err, Failure("saviloma-tool", output));
    }
  }
}

// Named for the desktop tests, which run again under the thread sanitizer.
TEST(DesktopPlayer, AStandardOutputThatCannotBeWrittenIsSaidOnceAndFails) {
  testing::XvfbServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  TempDir dir;
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", {End()}));
  for (const Output& output : kOutputs) {
    SCOPED_TRACE(output.redirect);
    testing::ChildProgram player(Redirected(output, {SAVILOMA_PLAYER_PATH, "--no-wait"}),
                                 dir.path(),
                                 {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy",
                                  "SDL_RENDER_DRIVER=software", "SAVILOMA_FULLSCREEN=0"});
    auto run = player.Wait(30);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->err, Failure("saviloma", output));
  }
}

}  // namespace
}  // namespace sav
