// Whole shows on the virtual-time host: start-up, the normal end and its credits, the dump.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/demo.h"
#include "fixtures/s3m_writer.h"
#include "tool/vga_dump.h"

namespace sav {
namespace {

using testing::End;
using testing::PlayDemo;
using testing::SceneFileBytes;
using testing::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Characters, not bytes: the credits hold UTF-8 letters.
std::size_t Utf8Length(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void WriteEndFirstDemo(const TempDir& dir, const std::string& scene_name = "SL.SEG") {
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}));
  testing::WriteBytes(dir / scene_name, SceneFileBytes("MUSA.S3M", {End()}));
}

TEST(NormalEnd, EndRecordFirstGivesTheWaitLineThenEightCreditRows) {
  TempDir dir;
  WriteEndFirstDemo(dir);
  testing::ShowRun run = PlayDemo(dir.path());
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = Lines(run.console);
  ASSERT_EQ(lines.size(), 9u) << run.console;
  EXPECT_EQ(lines[0], "Odota... laskee...");
  for (int row = 1; row <= 8; ++row) EXPECT_EQ(Utf8Length(lines[row]), 80u) << row;
  for (int row : {1, 3, 6, 8}) EXPECT_EQ(lines[row], std::string(80, ' ')) << row;
  EXPECT_NE(lines[2].find("Saviloma 1.0"), std::string::npos);
  const std::string sound = lines[4] + lines[5];
  EXPECT_NE(sound.find("MIDAS Sound System 0.32"), std::string::npos);
  EXPECT_NE(sound.find("libopenmpt"), std::string::npos);
  EXPECT_EQ(lines[7], "Saviloma demogeneraattori - jotta sin\xc3\xa4kin kykenisit." +
                          std::string(28, ' '));
  EXPECT_EQ(run.console.back(), '\n');
}

TEST(NormalEnd, CreditColoursOnATerminal) {
  TempDir dir;
  WriteEndFirstDemo(dir, "sl.seg");  // the scene file is found without regard to case
  testing::ShowOptions options;
  options.colour = true;
  testing::ShowRun run = PlayDemo(dir.path(), options);
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = Lines(run.console);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Odota... laskee...");  // no colour was set for it
  const std::string yellow_on_cyan = "\x1b[0;93;46m";
  const std::string blue_on_cyan = "\x1b[0;34;46m";
  for (int row = 1; row <= 8; ++row) {
    SCOPED_TRACE(row);
    const std::string& expected = row <= 6 ? yellow_on_cyan : blue_on_cyan;
    EXPECT_EQ(lines[row].rfind(expected, 0), 0u);
    EXPECT_EQ(lines[row].substr(lines[row].size() - 4), "\x1b[0m");  // reset before each break
  }
}

TEST(NormalEnd, DumpHoldsOnlyTheScanOutsOfTheShow) {
  // With the end record first no time passes in mode 13h, so the dump is empty; a one-scene demo
  // dumps one record per scan-out.
  TempDir dir;
  WriteEndFirstDemo(dir);
  const std::string dump = (dir / "out.vga").string();
  testing::ProgramRun run = testing::RunProgram(
      {SAVILOMA_TOOL_PATH, "render", dir.path().string(), "--vga-dump", dump});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::ReadBytes(dump).size(), 0u);
  EXPECT_EQ(Lines(run.out).size(), 9u);
}

TEST(Render, ToolOutputMatchesTheInProcessShow) {
  TempDir dir;
  testing::ProgramRun missing = testing::RunProgram({SAVILOMA_TOOL_PATH, "render", dir.path().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, PlayDemo(dir.path()).console);
  EXPECT_EQ(missing.err, "");
}

TEST(Render, UsageErrorsExitWith2) {
  for (std::vector<std::string> args : {std::vector<std::string>{"render", "--max-seconds", "x"},
                                        {"render", "--keys", "1@"},
                                        {"render", "--keys", "300@1"},
                                        {"render", "--bogus"},
                                        {"frobnicate"},
                                        {}}) {
    args.insert(args.begin(), SAVILOMA_TOOL_PATH);
    testing::ProgramRun run = testing::RunProgram(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_FALSE(run.err.empty());
  }
  testing::ProgramRun help = testing::RunProgram({SAVILOMA_TOOL_PATH, "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"render", "--vga-dump", "--max-seconds", "--keys", "--audio"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace sav
