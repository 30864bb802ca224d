// Whole shows on the virtual-time host: start-up, the normal end and its credits, the dump.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/demo.h"
#include "output/capture/vga_dump.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::PlayDemo;
using testing::TempDir;
using writers::End;
using writers::SceneFileBytes;

// std::getline drops the line feeds and gives no empty last line for a text that ends in one:
// "a\nb" and "a\nb\n" both give two lines. Whether the final break is there has to be checked on
// the raw text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Characters, not bytes: the credits hold UTF-8 letters.
std::size_t Utf8Length(const std::string& s) {
  // Continuation bytes have the form 10xxxxxx and are left out. Of the pair C3 A4, 0xC3 & 0xC0 is
  // 0xC0 and counts, while 0xA4 & 0xC0 is 0x80 and does not, so the letter counts once.
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The song has to load even though no scene plays to it: a bad module ends the show with a MIDAS
// error line and status 1 in place of the credits.
void WriteEndFirstDemo(const TempDir& dir, const std::string& scene_name = "SL.SEG") {
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}));
  WriteBytes(dir / scene_name, SceneFileBytes("MUSA.S3M", {End()}));
}

TEST(NormalEnd, EndRecordFirstGivesTheWaitLineThenEightCreditRows) {
  TempDir dir;
  WriteEndFirstDemo(dir);
  testing::ShowRun run = PlayDemo(dir.path());
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = Lines(run.console);
  // Fatal on a mismatch, because the rows below are read by index up to 8.
  ASSERT_EQ(lines.size(), 9u) << run.console;
  EXPECT_EQ(lines[0], "Odota... laskee...");
  for (int row = 1; row <= 8; ++row) EXPECT_EQ(Utf8Length(lines[row]), 80u) << row;
  for (int row : {1, 3, 6, 8}) EXPECT_EQ(lines[row], std::string(80, ' ')) << row;
  EXPECT_NE(lines[2].find("Saviloma 1.0"), std::string::npos);
  // Joined, so that either name may stand in either of the two rows.
  const std::string sound = lines[4] + lines[5];
  EXPECT_NE(sound.find("MIDAS Sound System 0.32"), std::string::npos);
  EXPECT_NE(sound.find("libopenmpt"), std::string::npos);
  // 52 characters and 28 spaces make the 80 columns; in bytes the row is 81 long.
  EXPECT_EQ(lines[7],
            "Saviloma demogeneraattori - jotta sin\xc3\xa4kin kykenisit." + std::string(28, ' '));
  // Lines() gives the same nine entries with or without this last break.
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
  // 0 clears earlier attributes, 93 and 34 set the bright yellow or blue text, and 46 sets the
  // cyan background.
  const std::string yellow_on_cyan = "\x1b[0;93;46m";
  const std::string blue_on_cyan = "\x1b[0;34;46m";
  for (int row = 1; row <= 8; ++row) {
    SCOPED_TRACE(row);
    const std::string& expected = row <= 6 ? yellow_on_cyan : blue_on_cyan;
    // A search backwards from position 0 can match only there, which makes this a prefix test.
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
  testing::ProgramRun run =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "render", dir.path().string(), "--vga-dump", dump});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(dump).size(), 0u);
  // The console text still goes to standard output when a dump file is asked for.
  EXPECT_EQ(Lines(run.out).size(), 9u);
}

TEST(Render, ToolOutputMatchesTheInProcessShow) {
  TempDir dir;
  // The directory is left empty, so the show fails: status 1, with the message on standard output
  // as part of the console text and nothing on standard error.
  testing::ProgramRun missing =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "render", dir.path().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, PlayDemo(dir.path()).console);
  EXPECT_EQ(missing.err, "");
}

TEST(Render, UsageErrorsExitWith2) {
  // The first list names its type so that the loop can deduce it for the rest. Each list is copied
  // because the program path is put in front below.
  for (std::vector<std::string> args : {std::vector<std::string>{"render", "--max-seconds", "x"},
                                        {"render", "--keys", "1@"},
                                        {"render", "--keys", "300@1"},
                                        {"render", "--bogus"},
                                        {"frobnicate"},
                                        {}}) {
    // This also keeps args.back() valid for the empty list, the call without arguments.
    args.insert(args.begin(), SAVILOMA_TOOL_PATH);
    testing::ProgramRun run = testing::RunProgram(args);
    // 2 marks a bad command line, as distinct from 1 for a show that failed.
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

namespace sav {
namespace {

// The sound system's failures end the show after the mode switch back with their one line.
TEST(SoundFailure, EachEndsWithItsMidasErrorLine) {
  std::vector<uint8_t> module = WriteS3m(SimpleSong({0, 1}));
  // As long as the good module, but with nothing in it except the XM signature.
  std::vector<uint8_t> xm(module.size(), 0);
  const std::string xm_id = "Extended Module: ";
  std::copy(xm_id.begin(), xm_id.end(), xm.begin());
  std::vector<uint8_t> text(200, 'a');
  // The start of the module is intact and only its last 100 bytes are gone, hence a different
  // message from the one for a wrong format.
  std::vector<uint8_t> cut(module.begin(), module.end() - 100);
  struct Case {
    const char* what;
    std::string music_name;
    std::vector<uint8_t> file;  // written as MUSA.S3M when not empty
    std::string message;
  } cases[] = {
      {"missing", "MUSA.S3M", {}, "File does not exist"},
      {"empty name", "", module, "File does not exist"},
      {"outside the demo", "..\\MUSA.S3M", module, "File does not exist"},
      {"XM", "MUSA.S3M", xm, "Invalid module file"},
      {"text", "MUSA.S3M", text, "Invalid module file"},
      {"cut short", "MUSA.S3M", cut, "Unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // For the empty name and the path outside the demo a good MUSA.S3M is present, so those two
    // can fail only through the name in the scene file.
    if (!c.file.empty()) WriteBytes(dir / "MUSA.S3M", c.file);
    WriteBytes(dir / "SL.SEG", SceneFileBytes(c.music_name, {End()}));
    testing::ShowRun run = PlayDemo(dir.path());
    EXPECT_EQ(run.status, 1);
    // The whole console text is compared, so no credits may follow the error.
    EXPECT_EQ(run.console, "Odota... laskee...\nMIDAS Error: " + c.message + "\n");
  }
}

TEST(Render, TwoRendersWriteTheSameAudioAndFrames) {
  TempDir dir;
  // At speed 2 and tempo 250 a row takes 20 ms and 64 rows take 1.28 s. The second order gives the
  // song a position 1, which ends the scene.
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
  WriteBytes(dir / "SL.SEG", SceneFileBytes("MUSA.S3M", {writers::Empty(), End()}));
  std::vector<std::vector<uint8_t>> wavs, dumps;
  for (int i = 0; i < 2; ++i) {
    const std::string wav = (dir / ("out" + std::to_string(i) + ".wav")).string();
    const std::string dump = (dir / ("out" + std::to_string(i) + ".vga")).string();
    testing::ProgramRun run = testing::RunProgram(
        {SAVILOMA_TOOL_PATH, "render", dir.path().string(), "--audio", wav, "--vga-dump", dump});
    EXPECT_EQ(run.status, 0) << run.err;
    wavs.push_back(ReadBytes(wav));
    dumps.push_back(ReadBytes(dump));
  }
  // The one scene lasts until position 1 at 1.28 s (and a poll): 44 bytes of header, then
  // floor(t x 44,100) frames of four bytes.
  ASSERT_GT(wavs[0].size(), 44u + 4u * 56448u);
  // 1.28 s x 44,100 is 56,448 frames; the upper bound leaves 152 more, about 3.4 ms, for the poll
  // that sees the new position. Equality alone would also hold for two empty files.
  EXPECT_LT(wavs[0].size(), 44u + 4u * 56600u);
  EXPECT_EQ(wavs[0], wavs[1]);
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_EQ(dumps[0].size() % kDumpRecordSize, 0u);
  // 89 scan-outs take about 1.270 s and a 90th would end at about 1.284 s, after the show is over.
  EXPECT_EQ(dumps[0].size() / kDumpRecordSize, 89u);  // 1.282 s of 14.27 ms scan-outs
}

}  // namespace
}  // namespace sav
