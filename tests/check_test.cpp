// check on whole demos: the findings of broken ones, the timeline against a render of the
// same demo, the JSON against its schema and the contact sheet against the render's frames.
#include "tool/check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "effects/effects.h"
#include "fixtures/demo.h"
#include "host/virtual_host.h"
#include "tool/check/contact_sheet.h"
#include "tool/check/timeline.h"
#include "tool/scene_script.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::SceneFileFromScript;
using testing::TempDir;

// The picture most of a frame's pixels come from; -1 for a black screen.
int PictureShown(const testing::Frame& f) {
  // An all-zero frame has to be sorted out first. Its samples would all land in bucket 0 below and
  // pass for picture 0.
  if (std::all_of(f.video.begin(), f.video.end(), [](uint8_t b) { return b == 0; })) return -1;
  // A byte divided by 16 is 0 to 15, so 16 buckets cover each value a pixel can have.
  int counts[16] = {};
  // One pixel in 97 is enough for a majority. A pixel of value 37 counts for picture 2, since 37 /
  // 16 is 2, so a few changed pixels do not alter the answer.
  for (std::size_t i = 0; i < f.video.size(); i += 97) ++counts[f.video[i] / 16];
  // max_element gives the first of equal counts, so a tie goes to the lower picture number.
  return static_cast<int>(std::max_element(std::begin(counts), std::end(counts)) - counts);
}

double Seconds(int64_t ticks) {
  return static_cast<double>(ticks) / kTicksPerSecond;
}

// A plain run of positions: Orders(3) is {0, 1, 2}, so the order at position n plays pattern n.
// The cases below rely on this when they edit patterns[n] to change what happens at position n.
std::vector<uint8_t> Orders(int n) {
  std::vector<uint8_t> orders;
  for (int i = 0; i < n; ++i) orders.push_back(static_cast<uint8_t>(i));
  return orders;
}

// A demo of pictures KUVA0..3.PCX and MUSA.S3M (speed 2, tempo 250: 1.28 s a pattern).
void WriteDemo(const TempDir& dir, const std::string& script, const S3mSong& song) {
  // The pictures are written whether or not the script names them. Cases that need one missing,
  // renamed or damaged change the directory after this call.
  for (int k = 0; k < 4; ++k)
    WriteBytes(dir / ("KUVA" + std::to_string(k) + ".PCX"), MarkedPicture(k));
  WriteS3mFile(dir / "MUSA.S3M", song);
  WriteBytes(dir / "SL.SEG", SceneFileFromScript(script));
}

S3mSong Song(std::vector<uint8_t> orders) {
  return SimpleSong(std::move(orders), 2, 250);
}

// ASSERT_EQ returns only from this function, so after a failure the calling test runs on with
// whatever is in the directory. The failure is still recorded.
void WriteExampleDemo(const TempDir& dir) {
  testing::ProgramRun made =
      testing::RunProgram({SAVILOMA_EXAMPLE_GENERATOR_PATH, dir.path().string()});
  ASSERT_EQ(made.status, 0) << made.err;
}

// One line for each finding, so that a case can list what it expects as plain strings. Offsets
// count from the start of the scene file, where a whole record takes 15 bytes: record 0 names the
// music, scene 1 starts at byte 15 and scene 2 at byte 30. A finding without a file name leaves a
// space at the end of the line, and the expected strings keep it.
std::string Summary(const Finding& f) {
  // Indexed by the severity's numeric value, so the words must stay in the order of the
  // enumerators.
  static const char* const kSeverity[] = {"stops", "hangs", "warning"};
  return f.kind + " " + kSeverity[static_cast<int>(f.severity)] + " scene " +
         std::to_string(f.scene) + " byte " + std::to_string(f.offset) + " " + f.file;
}

// The timeline check follows with the song unmixed is the mixed show's, to the tick: every
// scene's start, the end, the hang and how the show ended.
void ExpectUnmixedTimelineIsTheMixedOne(const std::filesystem::path& dir) {
  // Both plays run on the same files with default options, apart from the mixed flag. A difference
  // below can then come only from leaving out the mixing.
  const DemoFiles demo{dir, nullptr};
  SetDemoFiles(demo);
  TimelinePlay mixed_play;
  mixed_play.mixed = true;
  const Timeline mixed = PlayTimeline(demo, {}, mixed_play);
  const Timeline unmixed = PlayTimeline(demo, {});
  // Starts and ticks are compared exactly, with no tolerance. A drift of a single tick in the
  // unmixed play is a failure.
  EXPECT_EQ(unmixed.starts, mixed.starts);
  EXPECT_EQ(unmixed.end_record_tick, mixed.end_record_tick);
  EXPECT_EQ(unmixed.final_tick, mixed.final_tick);
  EXPECT_EQ(unmixed.end.status, mixed.end.status);
  EXPECT_EQ(unmixed.end.failure_line, mixed.end.failure_line);
  EXPECT_EQ(unmixed.hung, mixed.hung);
  EXPECT_EQ(unmixed.seen_but_missed, mixed.seen_but_missed);
  EXPECT_EQ(unmixed.stood_still, mixed.stood_still);
  EXPECT_EQ(unmixed.hang_tick, mixed.hang_tick);
  EXPECT_EQ(unmixed.time_limit, mixed.time_limit);
  // A play that ran out of its budget stops where the machine's speed left it, so a comparison of
  // two such timelines would prove nothing.
  EXPECT_FALSE(unmixed.out_of_budget || mixed.out_of_budget);
}

// Each case builds a demo in a fresh directory and lists the exact findings in their order, so an
// extra finding fails as surely as a missing one. Each directory is then checked three ways:
// through the library, through the program, and by comparing the unmixed timeline with the mixed
// one.
TEST(Check, BrokenDemosAndTheirFindings) {
  const std::string two_pictures =
      "music MUSA.S3M\npicture KUVA0.PCX still\npicture KUVA1.PCX 0\nend\n";
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    int status;
    std::vector<std::string> findings;
  } cases[] = {
      // Its strobe flashes four times a second: a warning, which leaves the status alone.
      {"the example demo", WriteExampleDemo, 0, {"flashes warning scene 3 byte 45 "}},
      {"no scene file",
       [](const TempDir&) {},
       2,
       {"scene-file-missing stops scene 0 byte -1 SL.SEG"}},
      {"a scene file of 629 bytes",
       [](const TempDir& d) { WriteBytes(d / "SL.SEG", std::vector<uint8_t>(629, 2)); },
       2,
       {"scene-file-size stops scene 0 byte -1 SL.SEG"}},
      {"the scene file in lower case",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         // After the rename no SL.SEG is left under its exact name, which holds only on a file
         // system that tells upper case from lower.
         std::filesystem::rename(d / "SL.SEG", d / "sl.seg");
       },
       0,
       {"scene-file-name-case warning scene 0 byte -1 SL.SEG"}},
      {"a picture missing",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         std::filesystem::remove(d / "KUVA1.PCX");
       },
       1,
       {"picture-missing stops scene 2 byte 30 KUVA1.PCX"}},
      {"a picture without a name",
       [](const TempDir& d) {
         // The empty name is also what the finding gives as its file, hence the expected line that
         // ends in a space.
         WriteDemo(d, "music MUSA.S3M\npicture \"\" 0\nend\n", Song(Orders(2)));
       },
       1,
       {"picture-missing stops scene 1 byte 15 "}},
      {"a picture found only in another letter case",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         std::filesystem::rename(d / "KUVA1.PCX", d / "kuva1.pcx");
       },
       0,
       {"picture-name-case warning scene 2 byte 30 KUVA1.PCX"}},
      {"a picture found only as its CP437 name in UTF-8",
       [](const TempDir& d) {
         // The doubled backslash leaves the escape for the scene script to read, so the record
         // holds the single byte 0x8E, which is Ä in CP437. The file on disk is named with the
         // same letter in UTF-8, the bytes C3 84.
         WriteDemo(d, "music MUSA.S3M\npicture \"K\\x8eVA.PCX\" 0\nend\n", Song(Orders(2)));
         WriteBytes(d / "K\xc3\x84VA.PCX", MarkedPicture(1));
       },
       0,
       {"picture-name-cp437-utf8 warning scene 1 byte 15 K\xc3\x84VA.PCX"}},
      {"a picture found only through DOS's 8.3 cut of its name",
       [](const TempDir& d) {
         // The name has nine letters before the dot. Cut to DOS's eight, LONGNAME1.PC becomes
         // LONGNAME.PC, the only one of the two on disk.
         WriteDemo(d, "music MUSA.S3M\npicture LONGNAME1.PC 0\nend\n", Song(Orders(2)));
         WriteBytes(d / "LONGNAME.PC", MarkedPicture(1));
       },
       0,
       {"picture-name-short-name warning scene 1 byte 15 LONGNAME1.PC"}},
      {"a picture of another size",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         // The file is whole and consistent with its own header, but 64 by 40 is only 2560 pixels.
         // That gives two findings on one picture: the format is not the expected one, and the
         // pixels run out early.
         WriteBytes(d / "KUVA1.PCX",
                    EncodePcx(std::vector<uint8_t>(64 * 40, 5), PcxPalette{}, 64, 40));
       },
       0,
       {"picture-format warning scene 2 byte 30 KUVA1.PCX",
        "picture-short warning scene 2 byte 30 KUVA1.PCX"}},
      {"a picture cut short",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         WriteBytes(d / "KUVA0.PCX", Truncated(MarkedPicture(0), 5000));
       },
       0,
       {"picture-short warning scene 1 byte 15 KUVA0.PCX"}},
      {"a picture whose runs spill past it",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         Bytes image;
         for (int line = 0; line < 200; ++line) {
           for (int i = 0; i < 5; ++i) AppendRun(image, 63, 7);  // 315
           AppendRun(image, 40, 9);                              // 20 over the line's end
         }
         WriteBytes(d / "KUVA1.PCX", PcxFile(image, PcxPalette{}));
       },
       0,
       {"picture-spill warning scene 2 byte 30 KUVA1.PCX"}},
      {"the module missing",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         std::filesystem::remove(d / "MUSA.S3M");
       },
       1,
       {"module-missing stops scene 0 byte -1 MUSA.S3M"}},
      {"the module not an S3M",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         // The 300 bytes are more than an S3M header's 96, so the file is turned down for what it
         // holds and not for being short.
         WriteBytes(d / "MUSA.S3M", std::vector<uint8_t>(300, 'x'));
       },
       1,
       {"module-invalid stops scene 0 byte -1 MUSA.S3M"}},
      {"the module cut short",
       [&](const TempDir& d) {
         WriteDemo(d, two_pictures, Song(Orders(3)));
         WriteBytes(d / "MUSA.S3M", Truncated(WriteS3m(Song(Orders(3))), 400));
       },
       1,
       {"module-truncated stops scene 0 byte -1 MUSA.S3M"}},
      {"fewer orders than scenes",
       [&](const TempDir& d) { WriteDemo(d, two_pictures, Song(Orders(2))); },
       1,
       {"scene-never-ends hangs scene 2 byte 30 MUSA.S3M"}},
      {"a jump past the scene's position",
       [&](const TempDir& d) {
         S3mSong song = Song(Orders(4));
         // The jump on the last row of position 1 goes straight to 3. Scene 1 has ended by then,
         // while scene 2 waits for position 2, which is passed over each time round.
         song.patterns[1].cells.push_back(PositionJumpCell(63, 1, 3));
         WriteDemo(d, "music MUSA.S3M\nempty\nempty\nempty\nend\n", song);
       },
       1,
       {"scene-never-ends hangs scene 2 byte 30 MUSA.S3M"}},
      {"a loop that skips the scene's position",
       [&](const TempDir& d) {
         S3mSong song = Song(Orders(4));
         // Position 2 sends the song back to 1, so it circles between 1 and 2. Scenes 1 and 2 get
         // their positions and scene 3 never gets position 3.
         song.patterns[2].cells.push_back(PositionJumpCell(63, 1, 1));
         WriteDemo(d, "music MUSA.S3M\nempty\nempty\nempty\nend\n", song);
       },
       1,
       {"scene-never-ends hangs scene 3 byte 45 MUSA.S3M"}},
      {"a fade waiting for a row its patterns never reach",
       [&](const TempDir& d) {
         S3mSong song = Song(Orders(2));
         // Here the position is reached but the row is not: the fade waits for row 52, and each
         // pattern is left at row 40.
         for (S3mPattern& p : song.patterns) p.cells.push_back(PatternBreakCell(40, 1, 0));
         WriteDemo(d, "music MUSA.S3M\npicture KUVA0.PCX fade\nend\n", song);
       },
       1,
       {"scene-never-ends hangs scene 1 byte 15 MUSA.S3M"}},
      {"a song that stands still on one row",
       [&](const TempDir& d) {
         S3mSong song = Song(Orders(2));
         // The two commands share row 0. The jump picks position 0 and the break picks row 0, so
         // the song plays the same row again and again and never gets to position 1.
         song.patterns[0].cells.push_back(PositionJumpCell(0, 1, 0));
         song.patterns[0].cells.push_back(PatternBreakCell(0, 2, 0));
         WriteDemo(d, "music MUSA.S3M\nempty\nend\n", song);
       },
       1,
       {"scene-never-ends hangs scene 1 byte 15 MUSA.S3M"}},
      {"a line feed in a picture's name",
       [&](const TempDir& d) {
         // The script turns the escape into a real line feed inside the name. The finding shows it
         // as the four characters \x0A, so a name cannot break the report's lines.
         WriteDemo(d, "music MUSA.S3M\npicture \"A\\x0AB.PCX\" 0\nend\n", Song(Orders(2)));
       },
       1,
       {"picture-missing stops scene 1 byte 15 A\\x0AB.PCX"}},
      {"an effect that does nothing, a stray command and a record cut by the file's end",
       [&](const TempDir& d) {
         std::string script = "music MUSA.S3M\npicture KUVA0.PCX 9\nraw 9\n";
         // The picture fills bytes 15 to 29 and the stray command takes only byte 30, so the 39
         // empty records start at 31 and end at 31 + 39 * 15 = 616. They repeat effect 9, which
         // does nothing and waits for no position, so two orders are enough.
         for (int i = 0; i < 39; ++i) script += "empty\n";
         WriteDemo(d, script, Song(Orders(2)));
         std::vector<uint8_t> scenes = ReadBytes(d / "SL.SEG");
         // A picture record starting here would need bytes 616 to 630, but the file ends with byte
         // 629. The command is there and its record is not whole, which is what record-cut
         // reports.
         scenes[616] = kCommandPicture;
         WriteBytes(d / "SL.SEG", scenes);
       },
       0,
       {"effect-none warning scene 1 byte 15 SL.SEG",
        "stray-command warning scene 2 byte 30 SL.SEG",
        "record-cut warning scene 0 byte 616 SL.SEG"}},
      {"no end record",
       [&](const TempDir& d) {
         std::string script = "music MUSA.S3M\npicture KUVA0.PCX still\n";
         // The music, the picture and 40 empty records make 42 records of 15 bytes, which fill all
         // 630 bytes and leave no room for an end record.
         for (int i = 0; i < 40; ++i) script += "empty\n";
         // The 41 scenes wait for positions 1 to 41, hence 42 orders. Speed 1 and tempo 255 bring
         // a pattern down to about 0.63 s and so keep the show short.
         S3mSong song = SimpleSong(Orders(42), 1, 255);
         WriteDemo(d, script, song);
       },
       0,
       {"no-end-record warning scene 0 byte -1 SL.SEG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    const CheckReport report = CheckDemo(dir.path());
    std::vector<std::string> findings;
    for (const Finding& f : report.findings) findings.push_back(Summary(f));
    // The whole report is printed on failure, since the short lines leave out the message that
    // explains a finding.
    EXPECT_EQ(findings, c.findings) << FormatCheckText(report);
    EXPECT_EQ(report.status, c.status);
    // The program says the same and exits with the same status.
    testing::ProgramRun run =
        testing::RunProgram({SAVILOMA_TOOL_PATH, "check", dir.path().string()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, FormatCheckText(report));
    // Broken demos are compared as well, because a hang or an early stop must come at the same
    // tick with the song unmixed.
    ExpectUnmixedTimelineIsTheMixedOne(dir.path());
  }
}

// Checks the wording a user reads, where the table above checks only kind, place and severity. One
// directory is used three times, and each step overwrites what the one before left there.
TEST(Check, FindingsSayWhatThePlayerWouldSay) {
  TempDir dir;
  // NOPE.PCX is not among the files WriteDemo makes, so the show stops when scene 2 tries to open
  // it.
  WriteDemo(dir, "music MUSA.S3M\npicture KUVA0.PCX 0\npicture NOPE.PCX 0\nend\n", Song(Orders(3)));
  std::string text = FormatCheckText(CheckDemo(dir.path()));
  EXPECT_NE(text.find("NOPE.PCX: scene 2, record 2, byte 30: stops: cannot be opened: the show "
                      "stops here with \"Runtime error 2: file not found (open 'NOPE.PCX')\""),
            std::string::npos)
      << text;
  // A fade waits for row 52, which patterns that break at row 40 never reach.
  S3mSong song = Song(Orders(2));
  for (S3mPattern& p : song.patterns) p.cells.push_back(PatternBreakCell(40, 1, 0));
  WriteDemo(dir, "music MUSA.S3M\npicture KUVA0.PCX fade\nempty\nend\n", song);
  text = FormatCheckText(CheckDemo(dir.path()));
  EXPECT_NE(text.find("MUSA.S3M: scene 1, record 1, byte 15: hangs: the song plays position 1, "
                      "but the scene has not seen it there in 16 rounds of the song: the show "
                      "would hang here until ESC"),
            std::string::npos)
      << text;
  // An empty record is reported as a repeat of the effect before it. Scenes after a hang stay in
  // the listing, marked as not reached.
  EXPECT_NE(text.find("scene   2  record  2  byte  30  empty: fade again"), std::string::npos);
  EXPECT_NE(text.find("not reached"), std::string::npos);
  // Only the module changes. The show now fails before any scene, so the expected line carries no
  // scene, record or byte.
  WriteBytes(dir / "MUSA.S3M", std::vector<uint8_t>(300, 'x'));
  text = FormatCheckText(CheckDemo(dir.path()));
  EXPECT_NE(text.find("MUSA.S3M: stops: the show stops before the first scene with \"MIDAS "
                      "Error: Invalid module file\""),
            std::string::npos)
      << text;
}

// Where each picture first appears in a render of the demo, in order of appearance.
std::vector<std::pair<int, int64_t>> PictureChanges(const testing::ShowRun& run) {
  // Black frames are skipped without forgetting the picture before them, so frames showing 0, 0,
  // black, 0, 1 give two entries, for 0 and for 1. Two visible scenes in a row with the same
  // picture therefore count as one, and a demo compared this way needs different pictures in
  // neighbouring scenes.
  std::vector<std::pair<int, int64_t>> changes;
  for (const testing::Frame& f : run.frames) {
    const int shown = PictureShown(f);
    if (shown >= 0 && (changes.empty() || changes.back().first != shown)) {
      changes.emplace_back(shown, f.tick);
    }
  }
  return changes;
}

// Takes the scene starts from check's report and looks for the same moments in the frames of a
// real render. It fits only demos that play through to the end with status 0 within the 120
// seconds given here.
void ExpectTimelineMatchesRender(const std::filesystem::path& dir) {
  const CheckReport report = CheckDemo(dir);
  testing::ShowOptions options;
  options.keep_frames = true;
  options.max_seconds = 120;
  const testing::ShowRun run = testing::PlayDemo(dir, options);
  ASSERT_EQ(run.status, 0);
  const auto changes = PictureChanges(run);
  std::vector<const CheckedScene*> shown;
  for (const CheckedScene& s : report.scenes) {
    // Effects from 7 up do nothing, such as the 9 and 200 used in these demos. They put no picture
    // on the screen, so there is no frame to match them with.
    if (s.step.effect >= 7) continue;
    // An empty record after a shown scene shows the same picture again with no black frame
    // between them: its start cannot be told from the frames.
    if (s.step.kind != SceneStepKind::kPicture && !shown.empty() &&
        shown.back()->step.effect == s.step.effect) {
      continue;
    }
    shown.push_back(&s);
  }
  // This must be an ASSERT, because the loop uses one index for both lists.
  ASSERT_EQ(changes.size(), shown.size()) << FormatCheckText(report);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    // The picture can be seen no earlier than the first scan-out after the scene starts, so the
    // frame's tick lies after the start and at most one scan-out later.
    EXPECT_GT(changes[i].second, shown[i]->start_tick);
    EXPECT_LE(changes[i].second, shown[i]->start_tick + kTicksPerScanout);
  }
  // The render ends on a scan-out, so its end may lie up to one scan-out after the reported length
  // but never before it.
  EXPECT_GE(report.length_ticks, run.end_tick - kTicksPerScanout);
  EXPECT_LE(report.length_ticks, run.end_tick);
  ExpectUnmixedTimelineIsTheMixedOne(dir);
}

TEST(Check, TimelineMatchesARenderOfTheExampleDemo) {
  TempDir dir;
  WriteExampleDemo(dir);
  // Pictures that tell a frame's scene; the timing is the scene file's and the module's. The
  // smear sinks a picture's indices pass by pass, so the smeared one is marked 0, the lowest.
  const char* names[] = {"RINGS.PCX", "PLASMA.PCX", "SUNSET.PCX", "STRIPES.PCX", "CHECKER.PCX"};
  // Overwrites the example's own pictures. PictureShown can tell only marked ones apart.
  for (int k = 0; k < 5; ++k) WriteBytes(dir / names[k], MarkedPicture(k));
  const CheckReport report = CheckDemo(dir.path());
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.scenes.size(), 9u);
  ExpectTimelineMatchesRender(dir.path());
}

TEST(Check, TimelineMatchesARenderThroughMarkersAnEndOfSongAndAJump) {
  // Orders: 0, a marker, 1, 2, the end of the song, 3. Position 0 jumps to 2 halfway, position
  // 3 jumps past the 255 to 5, whose end returns to 0. Positions 1 and 4 never play, so the
  // scenes with those numbers run an effect that does nothing.
  S3mSong song = Song({0, kS3mOrderMarker, 1, 2, kS3mOrderEnd, 3});
  // Leaving after row 31 means 32 rows were played, half of the 64.
  song.patterns[0].cells.push_back(PositionJumpCell(31, 1, 2));
  // Patterns and positions differ here because the marker and the end mark take up places in the
  // order list: patterns[2] is played at position 3, and patterns[3] at position 5.
  song.patterns[2].cells.push_back(PositionJumpCell(63, 1, 5));
  TempDir dir;
  WriteDemo(dir,
            "music MUSA.S3M\n"
            "picture KUVA0.PCX 9\n"
            "picture KUVA1.PCX wave\n"
            "picture KUVA2.PCX rotozoom\n"
            "picture KUVA3.PCX 200\n"
            "picture KUVA0.PCX cycle\n"
            "end\n",
            song);
  const CheckReport report = CheckDemo(dir.path());
  ASSERT_EQ(report.scenes.size(), 5u);
  EXPECT_EQ(report.status, 0) << FormatCheckText(report);
  // Scene 2 ends at position 2, half a pattern in; scene 5 at position 5 after three more halves.
  EXPECT_NEAR(Seconds(report.scenes[1].end_tick), 0.64, 0.02);
  // Positions 2 and 3 each play a whole pattern of 1.28 s after the first 0.64 s, so the scene
  // ends at about 3.20 s.
  EXPECT_NEAR(Seconds(report.scenes[4].end_tick), 0.64 + 2 * 1.28, 0.02);
  ExpectTimelineMatchesRender(dir.path());
}

// Covers reports of very different shapes: a full example, a demo with odd records, a directory
// with no scene file and one with a scene file of the wrong size. The last two have no scenes to
// list, so the schema has to allow that as well.
TEST(Check, JsonValidatesAgainstItsSchema) {
  TempDir dir;
  std::vector<std::filesystem::path> demos;
  for (const char* name : {"example", "hang", "missing", "empty"}) {
    std::filesystem::create_directory(dir / name);
    demos.push_back(dir / name);
  }
  testing::RunProgram({SAVILOMA_EXAMPLE_GENERATOR_PATH, demos[0].string()});
  // WriteDemo takes a TempDir and not a path, so the demo is made in a directory of its own and
  // copied into place.
  TempDir hang;
  WriteDemo(hang, "music MUSA.S3M\npicture KUVA0.PCX 0\npicture kuva1.pcx 9\nraw 5\nempty\nend\n",
            Song(Orders(2)));
  std::filesystem::copy(
      hang.path(), demos[1],
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  // Ten bytes are far short of a scene file. demos[2] is deliberately left with nothing in it.
  WriteBytes(demos[3] / "SL.SEG", std::vector<uint8_t>(10, 0));
  for (const auto& demo : demos) {
    SCOPED_TRACE(demo);
    const std::string out = (demo / "check.json").string();
    testing::ProgramRun run =
        testing::RunProgram({SAVILOMA_TOOL_PATH, "check", "--json", demo.string()});
    // The program prints its JSON to standard output. It is saved to a file because the validator
    // below opens both of its inputs by path.
    WriteBytes(out, std::vector<uint8_t>(run.out.begin(), run.out.end()));
    // check_schema comes first, so that a mistake in the schema itself fails here and does not
    // quietly let reports through.
    testing::ProgramRun validate =
        testing::RunProgram({"/usr/bin/python3", "-c",
                             "import json, sys, jsonschema\n"
                             "schema = json.load(open(sys.argv[1]))\n"
                             "jsonschema.Draft202012Validator.check_schema(schema)\n"
                             "jsonschema.validate(json.load(open(sys.argv[2])), schema,"
                             " cls=jsonschema.Draft202012Validator)\n",
                             SAVILOMA_SOURCE_DIR "/docs/check.schema.json", out});
    EXPECT_EQ(validate.status, 0) << validate.err << run.out;
  }
}

// Names made to move a terminal's cursor and clear its screen, found by the name rules, in a
// directory whose name is not UTF-8: check's report, its JSON (read by Python's strict reader
// as UTF-8) and seg's dump put no control byte on the terminal.
TEST(Check, HostileNamesReachNoTerminalAndKeepTheJsonStrict) {
  // The sequences clear the screen and the scrollback. The name is also a valid 8.3 name, with
  // exactly eight bytes before the dot: ESC [ 2 J ESC [ 3 J. The second case adds an X as a ninth,
  // and DOS's cut takes it off again.
  const std::string on_disk = "\x1b[2J\x1b[3J.A";
  struct Case {
    const char* what;
    std::string picture;  // as the scene file names it
    std::string kind;     // the finding that shows the name on disk
  } cases[] = {
      {"found in another letter case", "\x1b[2j\x1b[3j.a", "picture-name-case"},
      {"found through DOS's 8.3 cut", "\x1b[2J\x1b[3JX.A", "picture-name-short-name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    // The bytes FF and FE cannot occur in UTF-8, and ESC ]0; up to BEL is the sequence that sets a
    // terminal's window title.
    const std::filesystem::path demo = top / "demo\xff\xfe\x1b]0;PWN\x07";
    std::filesystem::create_directory(demo);
    WriteS3mFile(demo / "MUSA.S3M", Song(Orders(3)));
    WriteBytes(demo / on_disk, MarkedPicture(1));
    WriteBytes(demo / "SL.SEG",
               writers::SceneFileBytes("MUSA.S3M", {Picture(c.picture, 0), End()}));
    const CheckReport report = CheckDemo(demo);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings[0].kind, c.kind);
    const std::string tool = SAVILOMA_TOOL_PATH;
    const std::string quoted = "'" + demo.string() + "'";
    const testing::ProgramRun text = testing::RunProgram({tool, "check", demo.string()});
    const testing::ProgramRun json = testing::RunProgram({tool, "check", "--json", demo.string()});
    const testing::ProgramRun dump = testing::RunProgram({tool, "seg", "dump"}, demo);
    // A pipeline's status is that of its last command, so 0 here means that Python could read the
    // output. The bytes are decoded explicitly, so the result does not depend on how the locale
    // makes Python read its input.
    const testing::ProgramRun strict =
        testing::RunProgram({"/bin/sh", "-c",
                             "'" + tool + "' check --json " + quoted +
                                 " | python3 -c 'import json,sys; "
                                 "json.loads(sys.stdin.buffer.read().decode(\"utf-8\"))'"});
    EXPECT_EQ(strict.status, 0) << strict.err;
    EXPECT_NE(text.out.find("\\x1B[2J\\x1B[3J.A"), std::string::npos) << text.out;
    // A name that is not UTF-8 shows its bytes as \xNN, the backslash escaped in JSON.
    EXPECT_NE(json.out.find("demo\\\\xFF\\\\xFE\\\\x1B]0;PWN\\\\x07"), std::string::npos)
        << json.out;
    for (const testing::ProgramRun* run : {&text, &json, &dump}) {
      EXPECT_EQ(run->status, 0) << run->err;
      for (const std::string* bytes : {&run->out, &run->err}) {
        for (const char b : *bytes) {
          // Plain char may be signed, and a byte above 0x7F would then be negative and fail the
          // test below as if it were a control byte.
          const auto u = static_cast<unsigned char>(b);
          // A line feed is the only control byte allowed; a tab or carriage return fails too.
          // Bytes above 0x7F pass, since UTF-8 text may hold them.
          EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7F)) << int{u} << " in " << *bytes;
        }
      }
    }
  }
}

// Compares the PNG that the program writes, pixel by pixel, with thumbnails made here from the
// frames of a separate render. The planned shots tell which frame belongs in which cell.
TEST(Check, SheetThumbnailsAreTheRendersFramesAtThoseTimes) {
  TempDir dir;
  WriteDemo(dir,
            "music MUSA.S3M\npicture KUVA0.PCX still\npicture KUVA1.PCX wave\n"
            "picture KUVA2.PCX 9\nempty\npicture KUVA3.PCX smear\nend\n",
            Song(Orders(6)));
  const std::string sheet = (dir / "sheet.png").string();
  testing::ProgramRun run =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "check", dir.path().string(), "--sheet", sheet});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::string rgb = (dir / "sheet.rgb").string();
  // Raw RGB has no header, so a pixel is found by arithmetic alone: three bytes each, row after
  // row.
  testing::ProgramRun convert =
      testing::RunProgram({"/usr/bin/convert", sheet, "-depth", "8", "rgb:" + rgb});
  ASSERT_EQ(convert.status, 0) << convert.err;
  const std::vector<uint8_t> pixels = ReadBytes(rgb);

  const CheckReport report = CheckDemo(dir.path());
  const std::vector<SheetShot> shots = PlanSheetShots(report);
  // The still once, the wave and the smear twice; the effect that does nothing not at all.
  ASSERT_EQ(shots.size(), 5u);
  const int width = kSheetGap + kSheetColumns * kCellWidth;
  // Five shots take two rows of cells, and one gap runs along the left and the top. The size must
  // be right before the offsets below are used on the buffer.
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * (kSheetGap + 2 * kCellHeight) * 3);
  testing::ShowOptions options;
  options.keep_frames = true;
  options.max_seconds = 60;
  const testing::ShowRun render = testing::PlayDemo(dir.path(), options);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE(i);
    // Each shot is the first frame strictly after its planned tick, so a frame exactly on that
    // tick is not the one wanted.
    auto frame =
        std::find_if(render.frames.begin(), render.frames.end(),
                     [&](const testing::Frame& f) { return f.tick > shots[i].after_tick; });
    ASSERT_NE(frame, render.frames.end());
    const Thumbnail expected = MakeThumbnail(frame->video.data(), frame->dac.data());
    // Cells fill from left to right and then downwards: the column is the remainder of i by the
    // number of columns, the row the quotient.
    const int x0 = kSheetGap + static_cast<int>(i % kSheetColumns) * kCellWidth;
    const int y0 = kSheetGap + static_cast<int>(i / kSheetColumns) * kCellHeight;
    // Counting the rows that differ gives one failure with a useful number, in place of one for
    // each wrong pixel.
    int differing_rows = 0;
    for (int y = 0; y < kThumbHeight; ++y) {
      const auto at = pixels.begin() + (static_cast<std::ptrdiff_t>(y0 + y) * width + x0) * 3;
      differing_rows +=
          !std::equal(at, at + kThumbWidth * 3,
                      expected.begin() + static_cast<std::ptrdiff_t>(y) * kThumbWidth * 3);
    }
    EXPECT_EQ(differing_rows, 0);
  }
  // The wave's two shots differ: the middle one is from later in the scene.
  EXPECT_GT(shots[2].after_tick, shots[1].after_tick + 10 * kTicksPerScanout);
}

TEST(Check, SheetThumbnailsShowThePictureAtTheirOwnTimes) {
  // The example holds a strobe, whose flashes are white from edge to edge, and fades that start
  // black: no thumbnail of a scene that shows a picture is one colour.
  TempDir dir;
  const testing::ProgramRun made =
      testing::RunProgram({SAVILOMA_EXAMPLE_GENERATOR_PATH, (dir / "example").string()});
  ASSERT_EQ(made.status, 0);
  const DemoFiles demo{dir / "example", nullptr};
  const CheckReport report = CheckDemo(demo);
  const std::vector<SheetShot> shots = PlanSheetShots(report);
  const std::vector<SheetCell> cells = TakeSheetCells(demo, report);
  // Cells and shots are read side by side below, so they must match in number and order.
  ASSERT_EQ(cells.size(), shots.size());
  ASSERT_GT(cells.size(), 8u);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(cells[i].label);
    const Thumbnail& t = cells[i].thumbnail;
    ASSERT_EQ(t.size(), static_cast<std::size_t>(kThumbWidth * kThumbHeight * 3));
    // Each pixel is compared with the first one, and the loop stops at the first difference. A
    // flash frame or a black frame would leave this true.
    bool one_colour = true;
    for (std::size_t p = 3; p < t.size() && one_colour; p += 3) {
      one_colour = std::equal(t.begin() + static_cast<std::ptrdiff_t>(p),
                              t.begin() + static_cast<std::ptrdiff_t>(p) + 3, t.begin());
    }
    EXPECT_FALSE(one_colour);
    // The label's time is the frame's own: within its scene, after the planned moment.
    const CheckedScene& scene = report.scenes[static_cast<std::size_t>(shots[i].scene) - 1];
    double seconds = 0;
    // The label's number and its word are skipped, so the seconds are the only value stored and 1
    // is the full count.
    ASSERT_EQ(std::sscanf(cells[i].label.c_str(), "%*d %*s %lf s", &seconds), 1);
    // 0.005 is the most that a time rounded to hundredths of a second can be off.
    EXPECT_GE(seconds + 0.005, TicksToSeconds(shots[i].after_tick));
    EXPECT_LE(seconds - 0.005, TicksToSeconds(scene.end_tick));
    if (shots[i].middle) {
      // A middle shot must lie clearly inside its scene and not be its first frames over again.
      EXPECT_GT(seconds, TicksToSeconds(scene.start_tick) + 0.1);
    }
  }
}

TEST(Check, FlashesAreAWarningThatStrictFlashesMakesAFault) {
  TempDir dir;
  const testing::ProgramRun made =
      testing::RunProgram({SAVILOMA_EXAMPLE_GENERATOR_PATH, (dir / "example").string()});
  ASSERT_EQ(made.status, 0);
  const CheckReport report = CheckDemo(dir / "example");
  ASSERT_EQ(report.findings.size(), 1u);
  const Finding& f = report.findings[0];
  // The strobe scene, within a scan-out at each end, about four flashes a second.
  const CheckedScene& strobe = report.scenes[2];
  ASSERT_EQ(strobe.step.effect, kEffectStrobe);
  EXPECT_EQ(f.kind, "flashes");
  EXPECT_EQ(f.scene, 3);
  EXPECT_LE(std::abs(f.start_tick - strobe.start_tick), kTicksPerScanout);
  EXPECT_LE(std::abs(f.end_tick - strobe.end_tick), kTicksPerScanout);
  EXPECT_GE(f.flash_rate, 4);
  EXPECT_LE(f.flash_rate, 5);
  // The library's report counts flashes as a warning only. The status rises to 1 in the runs below
  // that pass --strict-flashes.
  EXPECT_EQ(report.status, 0);
  const std::string json = FormatCheckJson(report);
  EXPECT_NE(json.find("\"kind\": \"flashes\""), std::string::npos);
  EXPECT_NE(json.find("\"flash_rate\": "), std::string::npos);
  for (const auto& [options, status] : {std::pair<std::vector<std::string>, int>{{}, 0},
                                        {{"--strict-flashes"}, 1},
                                        {{"--strict-flashes", "--json"}, 1}}) {
    std::vector<std::string> argv = {SAVILOMA_TOOL_PATH, "check", (dir / "example").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const testing::ProgramRun run = testing::RunProgram(argv);
    EXPECT_EQ(run.status, status) << run.out;
    // The JSON has to carry the raised status as well, not just the exit code.
    if (status == 1 && options.size() == 2) {
      EXPECT_NE(run.out.find("\"status\": 1"), std::string::npos);
    }
  }
}

// Random records after a valid music record. Whatever they say, the report must list each scene
// and its times must join up without gaps.
TEST(Check, RandomSceneFilesGiveAWholeReport) {
  // The seed is fixed and the standard defines this generator's output, so each run tries the same
  // eight files.
  std::mt19937 random(4);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    WriteDemo(dir, "music MUSA.S3M\nend\n", SimpleSong(Orders(4), 1, 255));
    std::vector<uint8_t> scenes = ReadBytes(dir / "SL.SEG");
    // Starting at byte 15 leaves record 0 alone, so the module is still found and the show can
    // begin.
    for (std::size_t at = 15; at < scenes.size(); ++at) {
      // Mostly commands and names that mean something, so that the shows get somewhere.
      const uint32_t r = random() % 8;
      scenes[at] = r < 3   ? static_cast<uint8_t>(r)
                   : r < 5 ? static_cast<uint8_t>('K')
                           : static_cast<uint8_t>(random());
    }
    WriteBytes(dir / "SL.SEG", scenes);
    // Every picture it names that a file can be called, so that shows get past them.
    const SceneReading reading =
        ReadScenes(std::span<const uint8_t, kSceneFileSize>(scenes.data(), kSceneFileSize));
    std::size_t scene_steps = 0;
    for (const SceneStep& step : reading.steps) {
      scene_steps += step.IsScene();
      // Leaves out names that cannot be a file in this directory. The length 3 is needed for the
      // NUL to be among the characters searched for, as the string would otherwise end before it.
      // The show may still stop at such a picture, so status 1 is accepted below.
      if (step.kind == SceneStepKind::kPicture && !step.picture.empty() &&
          step.picture.find_first_of(std::string("\\/\0", 3)) == std::string::npos &&
          step.picture != "." && step.picture != "..") {
        WriteBytes(dir / step.picture, MarkedPicture(round % 4));
      }
    }
    const CheckReport report = CheckDemo(dir.path());
    EXPECT_TRUE(report.status == 0 || report.status == 1);
    EXPECT_EQ(report.scenes.size(), scene_steps);
    int64_t previous_end = 0;
    for (const CheckedScene& s : report.scenes) {
      // A negative start marks a scene the show did not reach, and those after it have no times to
      // compare either.
      if (s.start_tick < 0) break;
      EXPECT_EQ(s.start_tick, previous_end);
      // This must come before the end is looked at, since a scene that never ends has no end to
      // carry over to the next.
      if (s.never_ends) break;
      EXPECT_GE(s.end_tick, s.start_tick);
      previous_end = s.end_tick;
    }
    ExpectUnmixedTimelineIsTheMixedOne(dir.path());
  }
}

// Songs whose timing lies on every kind of channel: speed, tempo and pattern delays on the
// first, the sixteenth and the last of 32, jumps and breaks among them, notes on all.
TEST(Check, TheUnmixedTimelineIsTheMixedOneWhereverTheTimingLies) {
  struct Case {
    const char* what;
    int channel;  // where the timing commands are
  } cases[] = {{"channel 1", 0}, {"channel 16", 15}, {"channel 32", 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The marker and the end mark shift positions against patterns: pattern 2 is at position 3 and
    // pattern 3 at position 5.
    S3mSong song = SimpleSong({0, 1, kS3mOrderMarker, 2, kS3mOrderEnd, 3}, 3, 150);
    song.channels = 32;
    song.patterns.resize(4, BeatPattern(2));
    for (std::size_t p = 0; p < song.patterns.size(); ++p) {
      for (int row = 0; row < kS3mPatternRows; row += 5) {
        // The notes fall on rows 0, 5, 10 and so on to 60, each on a channel that depends on row
        // and pattern, so they are spread over the 32 channels and not kept to the one with the
        // timing.
        song.patterns[p].cells.push_back(
            NoteCell(row, (row + static_cast<int>(p)) % 32, static_cast<uint8_t>(0x40 + p), 1));
      }
      S3mCell speed{.row = 8,
                    .channel = c.channel,
                    .command = kS3mSetSpeed,
                    .info = static_cast<uint8_t>(2 + p)};
      S3mCell tempo{.row = 16,
                    .channel = c.channel,
                    .command = kS3mSetTempo,
                    .info = static_cast<uint8_t>(90 + 40 * p)};
      S3mCell delay{.row = 24,
                    .channel = c.channel,
                    .command = kS3mSpecial,
                    .info = static_cast<uint8_t>(0xE1 + p)};
      song.patterns[p].cells.insert(song.patterns[p].cells.end(), {speed, tempo, delay});
    }
    song.patterns[0].cells.push_back(PatternBreakCell(40, c.channel, 20));
    // Pattern 2 plays at position 3, and its jump to 5 carries the song over the end mark at 4.
    song.patterns[2].cells.push_back(PositionJumpCell(50, c.channel, 5));
    TempDir dir;
    WriteDemo(dir,
              "music MUSA.S3M\npicture KUVA0.PCX wave\npicture KUVA1.PCX still\n"
              "picture KUVA2.PCX fade\npicture KUVA3.PCX strobe\npicture KUVA0.PCX 9\n"
              "picture KUVA1.PCX cycle\nend\n",
              song);
    ExpectUnmixedTimelineIsTheMixedOne(dir.path());
  }
}

// A play that has taken its budget on the clock is given up where it stands, and the finding
// says so; a budget of nothing gives up at once, whatever the machine.
TEST(Check, APlayOverItsBudgetOnTheClockIsGivenUp) {
  TempDir dir;
  WriteDemo(dir, "music MUSA.S3M\npicture KUVA0.PCX still\nend\n", Song(Orders(3)));
  const CheckReport report = CheckDemo(DemoFiles{dir.path(), nullptr}, 0);
  EXPECT_EQ(report.status, 1);
  ASSERT_EQ(report.findings.size(), 1u) << FormatCheckText(report);
  EXPECT_EQ(Summary(report.findings[0]), "check-gave-up hangs scene 1 byte 15 MUSA.S3M");
  // rfind with position 0 can match only at the start, so this tests how the message begins
  // without fixing the rest.
  EXPECT_EQ(report.findings[0].message.rfind("the check gave up after 0 s of its own time, at ", 0),
            0u);
  // -1 stands for a time that was never found out. Giving up is also kept apart from a hang that
  // was really seen: never_ends stays false although the finding's severity is hangs.
  EXPECT_EQ(report.length_ticks, -1);
  EXPECT_EQ(report.scenes[0].end_tick, -1);
  EXPECT_FALSE(report.scenes[0].never_ends);
}

TEST(Check, UsageErrors) {
  // An option without its value, an unknown option, and two directories where one is allowed.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"check", "--sheet"}, {"check", "--bogus"}, {"check", "a", "b"}}) {
    args.insert(args.begin(), SAVILOMA_TOOL_PATH);
    testing::ProgramRun run = testing::RunProgram(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_FALSE(run.err.empty());
  }
  // Both commands must print help that covers the two of them, so the same words are looked for in
  // each.
  for (const char* command : {"check", "seg"}) {
    testing::ProgramRun help = testing::RunProgram({SAVILOMA_TOOL_PATH, command, "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"check [DIR]", "--json", "--sheet", "seg dump", "seg build"}) {
      EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
  }
}

}  // namespace
}  // namespace sav
