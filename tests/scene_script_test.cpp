// Scene files as scripts: the reading, the dump, the build, and the seg command around them.
#include "tool/scene_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "driver/sequencer.h"
#include "fixtures/demo.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using writers::End;
using writers::Picture;

SceneFileData AsFile(const std::vector<uint8_t>& bytes) {
  SceneFileData file{};
  std::copy(bytes.begin(), bytes.end(), file.begin());
  return file;
}

SceneFileData Build(const std::string& script) {
  std::vector<ScriptError> errors;
  auto file = BuildSceneScript(script, &errors);
  EXPECT_TRUE(file.has_value()) << (errors.empty() ? "" : errors[0].message);
  return file.value_or(SceneFileData{});
}

// Scene files that no generator writes, each of which must survive dump and build unchanged.
std::vector<std::pair<std::string, SceneFileData>> OddFiles() {
  std::vector<std::pair<std::string, SceneFileData>> files;
  std::mt19937 random(2026);
  for (int i = 0; i < 8; ++i) {
    SceneFileData f;
    for (uint8_t& b : f) b = static_cast<uint8_t>(random());
    files.emplace_back("random " + std::to_string(i), f);
  }
  SceneFileData every_command{};
  for (std::size_t i = 0; i < every_command.size(); ++i) every_command[i] = static_cast<uint8_t>(i);
  files.emplace_back("every byte value in turn", every_command);
  SceneFileData descending{};
  for (std::size_t i = 0; i < descending.size(); ++i) {
    descending[i] = static_cast<uint8_t>(255 - i % 256);
  }
  files.emplace_back("every byte value, downwards", descending);
  // Five stray commands shift the reading by five, so the last picture record starts at 620
  // and is cut by the end of the file.
  SceneFileData cut = AsFile(writers::SceneFileBytes("M.S3M", {}));
  for (std::size_t at = 15; at < 20; ++at) cut[at] = 9;
  for (std::size_t at = 20; at + 15 <= 630; at += 15) cut[at] = kCommandPicture;
  cut[620] = kCommandPicture;
  files.emplace_back("a record cut by byte 630", cut);
  // Stray commands shift the last record's command into the last 14 bytes: an empty record
  // there is one more scene, after which the reading runs out; an end record ends the show.
  for (const uint8_t last : {uint8_t{kCommandEmpty}, uint8_t{kCommandEnd}}) {
    SceneFileData shifted = AsFile(writers::SceneFileBytes("M.S3M", {Picture("K", 9)}));
    const std::size_t strays = last == kCommandEmpty ? 5 : 7;
    std::fill_n(shifted.begin() + 30, strays, 7);
    std::fill(shifted.begin() + 30 + static_cast<std::ptrdiff_t>(strays), shifted.end(), 0);
    shifted[615 + strays] = last;
    files.emplace_back(
        last == kCommandEmpty ? "an empty record at byte 620" : "an end record at byte 622",
        shifted);
  }
  SceneFileData empties = AsFile(writers::SceneFileBytes("M.S3M", {}));
  for (std::size_t at = 15; at < 630; at += 15) empties[at] = kCommandEmpty;
  files.emplace_back("no end record", empties);
  SceneFileData zeros{};
  files.emplace_back("all zeros", zeros);
  SceneFileData spaces;
  spaces.fill(' ');
  files.emplace_back("all spaces", spaces);
  SceneFileData odd_names =
      AsFile(writers::SceneFileBytes("M U\"S\\A.S3M", {Picture("KUVA", 7), End()}));
  for (std::size_t at = 23; at < 29; ++at) odd_names[at] = 0;  // zero padding
  odd_names[16] = 0x84;                                        // byte 1: never read
  odd_names[40] = 'x';                                         // inside the end record's name field
  odd_names[629] = 1;                                          // past the end
  odd_names[20] = '\n';  // a line feed in a name must not end the line of its comment
  files.emplace_back("odd names and unread bytes", odd_names);
  return files;
}

TEST(SceneScript, DumpThenBuildGivesBackEveryOddFile) {
  for (const auto& [what, file] : OddFiles()) {
    SCOPED_TRACE(what);
    const std::string script = DumpSceneScript(file);
    EXPECT_EQ(Build(script), file) << script;
  }
}

TEST(SceneScript, BuildThenDumpGivesTheNormalForm) {
  const std::string written =
      "# a demo by hand\n"
      "music   MUSA.S3M\n"
      "\n"
      "picture KUVA0.PCX fade   # effects by name...\n"
      "picture \"KU VA.PCX\" 0x03 # ...or number\n"
      "empty\n"
      "raw 7\n"
      "picture KUVA1.PCX Rotozoom\n"
      "picture KUVA2.PCX 200\n"
      "end\n";
  // Effects that do something by name, the others by number.
  const std::string normal =
      "music MUSA.S3M                    # byte 0: the module\n"
      "picture KUVA0.PCX fade            # byte 15: scene 1, fade\n"
      "picture \"KU VA.PCX\" wave          # byte 30: scene 2, wave, picture KUVA.PCX\n"
      "empty                             # byte 45: scene 3, wave again\n"
      "raw 7                             # byte 60: command 7 is one byte: scene 4, wave again\n"
      "picture KUVA1.PCX rotozoom        # byte 61 (1 past record 4): scene 5, rotozoom\n"
      "picture KUVA2.PCX 200             # byte 76 (1 past record 5): scene 6, effect 200 (runs "
      "nothing)\n"
      "end                               # byte 91 (1 past record 6): the end of the show\n";
  EXPECT_EQ(DumpSceneScript(Build(written)), normal);
  EXPECT_EQ(DumpSceneScript(Build(normal)), normal);
}

TEST(SceneScript, BuildPadsLikeTheGeneratorAndDumpLeavesThePaddingOut) {
  const SceneFileData built =
      Build("music MUSA.S3M\npicture KUVA0.PCX 6\npicture KUVA1.PCX still\nend\n");
  EXPECT_EQ(built, AsFile(writers::SceneFileBytes(
                       "MUSA.S3M", {Picture("KUVA0.PCX", 6), Picture("KUVA1.PCX", 0), End()})));
  // After a shift, the end records follow where the script stops, so the show ends there; the
  // bytes too few for another record are zeros.
  const SceneFileData shifted = Build("music M\nraw 9 9\n");
  EXPECT_EQ(shifted[17], kCommandEnd);
  EXPECT_EQ(shifted[19], ' ');
  EXPECT_EQ(shifted[32], kCommandEnd);
  EXPECT_EQ(shifted[602], kCommandEnd);
  EXPECT_EQ(shifted[617], 0);
  EXPECT_EQ(shifted[629], 0);
  const SceneFileData shifted_by_two = Build("music M\nraw 9\nraw 9 9\n");
  EXPECT_EQ(shifted_by_two[618], 0);
  EXPECT_EQ(shifted_by_two[629], 0);
  EXPECT_EQ(ReadScenes(shifted_by_two).steps.back().kind, SceneStepKind::kEnd);
  EXPECT_EQ(
      DumpSceneScript(shifted_by_two),
      "music M                           # byte 0: the module\n"
      "raw 9                             # byte 15: command 9 is one byte: scene 1, still again\n"
      "raw 9                             # byte 16 (1 past record 1): command 9 is one byte: scene "
      "2, still again\n"
      "raw 9                             # byte 17 (2 past record 1): command 9 is one byte: scene "
      "3, still again\n"
      "end                               # byte 18 (3 past record 1): the end of the show\n");
}

TEST(SceneScript, ErrorsNameTheirLineAndColumn) {
  struct Case {
    const char* script;
    int line, column;
    const char* message_part;
  } cases[] = {
      {"", 1, 1, "empty"},
      {"picture A.PCX 0\n", 1, 1, "starts with 'music NAME'"},
      {"music M\nmusic N\n", 2, 1, "once"},
      {"music M\npicture THIRTEEN.PCX1 0\n", 2, 9, "13 characters"},
      {"music M\npicture A.PCX sparkle\n", 2, 15, "unknown effect 'sparkle'"},
      {"music M\npicture A.PCX 256\n", 2, 15, "unknown effect '256'"},
      {"music M\npicture A.PCX\n", 2, 1, "needs a name and an effect"},
      {"music M\n  frobnicate\n", 2, 3, "unknown statement"},
      {"music M\nraw 1 2 300\n", 2, 9, "not a byte"},
      {"music M\nraw\n", 2, 1, "at least one byte"},
      {"music M\npicture \"A.PCX 0\n", 2, 9, "unterminated"},
      {"music M\npicture \"A\\q\" 0\n", 2, 11, "unknown escape"},
      {"music M\npicture K\xc3\x84.PCX 0\n", 2, 10, "\\xNN"},
      {"music M\nempty unread 1 2\n", 2, 7, "takes 14 bytes"},
      {"music M\nend 5\n", 2, 5, "unexpected '5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<ScriptError> errors;
    EXPECT_FALSE(BuildSceneScript(c.script, &errors).has_value());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, c.line);
    EXPECT_EQ(errors[0].column, c.column);
    EXPECT_NE(errors[0].message.find(c.message_part), std::string::npos) << errors[0].message;
  }
  // Every bad line is reported, and a script that runs past 630 bytes once.
  std::string long_script = "music M\npicture A 99\nbogus\n";
  for (int i = 0; i < 43; ++i) long_script += "empty\n";
  std::vector<ScriptError> errors;
  EXPECT_FALSE(BuildSceneScript(long_script, &errors).has_value());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].line, 3);
  EXPECT_EQ(errors[1].line, 44);
  EXPECT_NE(errors[1].message.find("full"), std::string::npos);
}

// The reading must be the sequencer's: every scene it lists is the one PlayScenes runs.
struct SeenScene {
  uint8_t number;
  uint8_t effect;
  std::string picture;
  bool operator==(const SeenScene&) const = default;
};
std::vector<SeenScene>* seen_scenes = nullptr;
void RecordScene(const SequencerState& s) {
  if (!s.end_reached) seen_scenes->push_back({s.scene_number, s.effect_number, s.picture_name});
}

TEST(SceneScript, TheReadingIsTheSequencers) {
  std::vector<std::pair<std::string, SceneFileData>> files = OddFiles();
  files.emplace_back("a plain demo",
                     AsFile(writers::SceneFileBytes(
                         "MUSA.S3M", {Picture("K", 1), writers::Empty(), Picture("K", 9), End()})));
  for (const auto& [what, file] : files) {
    SCOPED_TRACE(what);
    TempDir dir;
    // Every picture name the file gives, so that no scene ends the show by a missing picture;
    // a module of one order that plays fast, so that no scene waits long.
    SceneFileData playable = file;
    std::copy_n("MUSA.S3M    ", 12, playable.begin() + 2);
    for (const SceneStep& step : ReadScenes(playable).steps) {
      if (step.kind == SceneStepKind::kPicture && !step.picture.empty() &&
          step.picture.find_first_of(std::string("\\/\0", 3)) == std::string::npos &&
          step.picture != "." && step.picture != "..") {
        WriteBytes(dir / step.picture, std::vector<uint8_t>(200, 0));
      }
    }
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2, 3}, 1, 255));
    WriteBytes(dir / "SL.SEG", playable);
    std::vector<SeenScene> seen;
    seen_scenes = &seen;
    SetSceneObserver(RecordScene);
    testing::ShowOptions options;
    options.max_seconds = 10;
    testing::ShowRun run = testing::PlayDemo(dir.path(), options);
    SetSceneObserver(nullptr);
    std::vector<SeenScene> read;
    std::string last_picture;  // the sequencer keeps it through the scenes that load none
    for (const SceneStep& step : ReadScenes(playable).steps) {
      if (step.kind == SceneStepKind::kPicture) last_picture = step.picture;
      if (step.IsScene()) read.push_back({step.scene_number, step.effect, last_picture});
    }
    if (run.time_limit_reached || run.status != 0) {
      // A hang or a picture that would not open: the sequencer got as far as it got.
      ASSERT_LE(seen.size(), read.size());
      read.resize(seen.size());
    }
    EXPECT_EQ(seen, read) << run.console;
  }
}

TEST(SegCommand, DumpsBuildsAndReportsErrorsWithoutWriting) {
  TempDir dir;
  const std::vector<uint8_t> original = writers::SceneFileBytes(
      "MUSA.S3M", {Picture("KUVA0.PCX", 3), writers::Empty(), Picture("KUVA1.PCX", 12), End()});
  WriteBytes(dir / "SL.SEG", original);
  testing::ProgramRun dump = testing::RunProgram({SAVILOMA_TOOL_PATH, "seg", "dump"}, dir.path());
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, DumpSceneScript(AsFile(original)));
  EXPECT_NE(dump.out.find("picture KUVA1.PCX 12"), std::string::npos);
  EXPECT_NE(dump.out.find("effect 12 (runs nothing)"), std::string::npos);

  WriteBytes(dir / "demo.txt", std::vector<uint8_t>(dump.out.begin(), dump.out.end()));
  testing::ProgramRun build = testing::RunProgram(
      {SAVILOMA_TOOL_PATH, "seg", "build", "demo.txt", "-o", "NEW.SEG"}, dir.path());
  EXPECT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(ReadBytes(dir / "NEW.SEG"), original);

  const std::string bad = "music MUSA.S3M\npicture KUVA0.PCX sparkle\nend\n";
  WriteBytes(dir / "bad.txt", std::vector<uint8_t>(bad.begin(), bad.end()));
  testing::ProgramRun failed = testing::RunProgram(
      {SAVILOMA_TOOL_PATH, "seg", "build", "bad.txt", "-o", "BAD.SEG"}, dir.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.rfind("bad.txt:2:19: unknown effect 'sparkle'", 0), 0u) << failed.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "BAD.SEG"));

  std::filesystem::rename(dir / "SL.SEG", dir / "sl.seg");  // found as the player finds it
  testing::ProgramRun lower = testing::RunProgram({SAVILOMA_TOOL_PATH, "seg", "dump"}, dir.path());
  EXPECT_EQ(lower.status, 0) << lower.err;
  EXPECT_EQ(lower.out, dump.out);

  WriteBytes(dir / "SHORT.SEG", std::vector<uint8_t>(629, 0));
  testing::ProgramRun short_file =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "seg", "dump", "SHORT.SEG"}, dir.path());
  EXPECT_EQ(short_file.status, 1);
  EXPECT_NE(short_file.err.find("629 bytes"), std::string::npos);
  for (std::vector<std::string> args : {std::vector<std::string>{"seg"},
                                        {"seg", "build"},
                                        {"seg", "squash"},
                                        {"seg", "build", "a", "-o"}}) {
    args.insert(args.begin(), SAVILOMA_TOOL_PATH);
    EXPECT_EQ(testing::RunProgram(args, dir.path()).status, 2) << args.back();
  }
}

// What seg reads is a regular file, and no more of it than a scene file or a script may hold:
// a device, a FIFO (never waited on) or a huge file is refused at once, in little memory.
TEST(SegCommand, ReadsOnlyFilesAndNoMoreThanTheyMayHold) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "PUTKI").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "SL.SEG").c_str(), 0600), 0);
  fs::create_directory(dir / "KANSIO");
  {
    std::ofstream(dir / "HUGE.SEG").put('x');
    fs::resize_file(dir / "HUGE.SEG", uintmax_t{6} << 30);
    std::ofstream(dir / "huge.txt").put('x');
    fs::resize_file(dir / "huge.txt", uintmax_t{2} << 20);
  }
  const std::string tool = SAVILOMA_TOOL_PATH;
  auto in_dir = [&](const std::string& shell) {
    return std::vector<std::string>{"/bin/sh", "-c",
                                    "cd '" + dir.path().string() + "' && " + shell};
  };
  const std::string no_file = ", not a file\n";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {"a device to dump",
       {tool, "seg", "dump", "/dev/zero"},
       "saviloma-tool seg: cannot read '/dev/zero': a device" + no_file},
      {"a device to build",
       {tool, "seg", "build", "/dev/zero", "-o", (dir / "X.SEG").string()},
       "saviloma-tool seg: cannot read '/dev/zero': a device" + no_file},
      {"a FIFO as the demo's SL.SEG", in_dir("exec '" + tool + "' seg dump"),
       "saviloma-tool seg: cannot read 'SL.SEG': a FIFO" + no_file},
      {"a FIFO as the script",
       {tool, "seg", "build", (dir / "PUTKI").string()},
       "saviloma-tool seg: cannot read '" + (dir / "PUTKI").string() + "': a FIFO" + no_file},
      {"a directory",
       {tool, "seg", "dump", (dir / "KANSIO").string()},
       "saviloma-tool seg: cannot read '" + (dir / "KANSIO").string() + "': a directory" + no_file},
      {"a 6 GiB scene file", in_dir("exec '" + tool + "' seg dump HUGE.SEG"),
       "saviloma-tool seg: 'HUGE.SEG' is 6442450944 bytes; a scene file has exactly 630\n"},
      {"a 2 MiB script", in_dir("exec '" + tool + "' seg build huge.txt"),
       "saviloma-tool seg: 'huge.txt' is 2097152 bytes; a script has at most 1048576 bytes\n"},
      {"an endless script on standard input", in_dir("exec '" + tool + "' seg build - </dev/zero"),
       "saviloma-tool seg: standard input holds more than 1048576 bytes; a script has at most "
       "1048576 bytes\n"},
      {"a name with escapes", in_dir("exec '" + tool + "' seg dump \"$(printf 'x\\033[2J')\""),
       "saviloma-tool seg: cannot read 'x\\x1B[2J': No such file or directory\n"},
  };
  // What the tool takes for a plain dump (with a sanitizer's memory, in a sanitized build).
  WriteBytes(dir / "PLAIN.SEG", writers::SceneFileBytes("MUSA.S3M", {End()}));
  const testing::ProgramRun plain =
      testing::RunProgram({tool, "seg", "dump", (dir / "PLAIN.SEG").string()});
  ASSERT_EQ(plain.status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ChildProgram child(c.argv);
    const std::optional<testing::ProgramRun> run = child.Wait(60);
    ASSERT_TRUE(run.has_value()) << "still running after a minute";
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->err, c.err);
    EXPECT_EQ(run->out, "");
    EXPECT_LT(run->max_rss_kib, plain.max_rss_kib + 16 * 1024);
  }
  EXPECT_FALSE(fs::exists(dir / "X.SEG"));
  EXPECT_FALSE(fs::exists(dir / "SL.SEG.part"));
}

// A script's errors quote its words as the reports quote names (no control byte reaches the
// terminal), a line's worth at most, and only the first twenty are listed.
TEST(SegCommand, ErrorsEchoEscapedShortAndFew) {
  TempDir dir;
  std::string script =
      "music MUSA.S3M\nend \"\\x1b]0;PWN\\x07\"\npicture " + std::string(100000, 'K') + " still\n";
  for (int i = 0; i < 1000; ++i) script += "bogus\n";
  WriteBytes(dir / "bad.txt", std::vector<uint8_t>(script.begin(), script.end()));
  const testing::ProgramRun run =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "seg", "build", "bad.txt"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("bad.txt:2:5: unexpected '\\x1B]0;PWN\\x07'\n"
                          "bad.txt:3:9: the name '" +
                              std::string(40, 'K') + "...' has 100000 characters",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("\nbad.txt:21:1: unknown statement 'bogus'"), std::string::npos);
  EXPECT_EQ(run.err.find("bad.txt:22:1"), std::string::npos);
  EXPECT_TRUE(run.err.ends_with("\nbad.txt: 982 more errors not shown\n")) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 21);
  for (char c : run.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << int{c};
  EXPECT_FALSE(fs::exists(dir / "SL.SEG"));
}

}  // namespace
}  // namespace sav
