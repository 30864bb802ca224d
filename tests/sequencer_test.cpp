// The scene sequencer and the palette effects, seen as a user sees them: the frames of whole
// shows of generated demos on the virtual-time host.
#include "driver/sequencer.h"

#include <gtest/gtest.h>

#include <map>

#include "driver/scene_file.h"
#include "fixtures/demo.h"
#include "host/virtual_host.h"
#include "screen/vga.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::Frame;
using testing::PlayDemo;
using testing::ShowOptions;
using testing::ShowRun;
using testing::TempDir;
using writers::Empty;
using writers::End;
using writers::Picture;
using writers::SceneRecord;

// Speed 2 at tempo 250: a row every 20 ms, a pattern every 1.28 s.
constexpr double kRowSeconds = 0.02;
constexpr double kPatternSeconds = 64 * kRowSeconds;
constexpr double kScanoutSeconds = static_cast<double>(kTicksPerScanout) / kTicksPerSecond;

double Seconds(int64_t tick) {
  return static_cast<double>(tick) / kTicksPerSecond;
}

// Which picture a frame shows: -1 for a black screen.
int PictureShown(const Frame& f) {
  if (std::all_of(f.video.begin(), f.video.end(), [](uint8_t b) { return b == 0; })) return -1;
  return f.video[1] / 16;
}

struct Demo {
  TempDir dir;
  explicit Demo(const std::vector<uint8_t>& scene_file, int orders = 8, uint8_t speed = 2,
                uint8_t tempo = 250) {
    std::vector<uint8_t> order_list;
    for (int i = 0; i < orders; ++i) order_list.push_back(static_cast<uint8_t>(i));
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong(order_list, speed, tempo));
    for (int k = 0; k < 4; ++k) {
      WriteBytes(dir / ("KUVA" + std::to_string(k) + ".PCX"), MarkedPicture(k));
    }
    WriteBytes(dir / "SL.SEG", scene_file);
  }
  ShowRun Play(ShowOptions options = {}) {
    options.keep_frames = true;
    if (options.max_seconds == 0) options.max_seconds = 60;
    return PlayDemo(dir.path(), options);
  }
};

std::vector<uint8_t> Scenes(const std::vector<SceneRecord>& records) {
  return writers::SceneFileBytes("MUSA.S3M", records);
}

ShowOptions MaxSeconds(double seconds) {
  ShowOptions options;
  options.max_seconds = seconds;
  return options;
}

std::string Kuva(int k) {
  return "KUVA" + std::to_string(k) + ".PCX";
}

// The last tick at which each picture was on the screen.
std::map<int, int64_t> LastShown(const ShowRun& run) {
  std::map<int, int64_t> last;
  for (const Frame& f : run.frames) last[PictureShown(f)] = f.tick;
  return last;
}

TEST(Sequencer, ScenesEndAsTheMusicReachesTheirNumbers) {
  Demo demo(Scenes(
      {Picture(Kuva(0), 0), Picture(Kuva(1), 1), Picture(Kuva(2), 2), Picture(Kuva(3), 6), End()}));
  ShowRun run = demo.Play();
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.time_limit_reached);
  std::map<int, int64_t> last = LastShown(run);
  // The still and the cycle poll every frame; the strobe only once per 254 ms flash cycle.
  EXPECT_NEAR(Seconds(last[0]), 1 * kPatternSeconds, kScanoutSeconds + 0.0021);
  EXPECT_GE(Seconds(last[1]), 2 * kPatternSeconds - kScanoutSeconds);
  EXPECT_LE(Seconds(last[1]), 2 * kPatternSeconds + 0.26);
  EXPECT_NEAR(Seconds(last[2]), 3 * kPatternSeconds, kScanoutSeconds + 0.0021);
  // The fade starts at 3T, waits for row 52 of that pattern and fades out; by then position 4
  // has come, and the first poll ends the show.
  EXPECT_NEAR(Seconds(run.end_tick), 3 * kPatternSeconds + 52 * kRowSeconds + 0.640, 0.0025);
}

TEST(Sequencer, EmptyRecordBeforeAnyPictureIsABlackStill) {
  Demo demo(Scenes({Empty(), End()}));
  ShowRun run = demo.Play();
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.frames.empty());
  for (const Frame& f : run.frames) {
    EXPECT_EQ(PictureShown(f), -1);
    EXPECT_TRUE(std::all_of(f.dac.begin(), f.dac.end(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_NEAR(Seconds(run.end_tick), kPatternSeconds, 0.0025);
}

TEST(Sequencer, EmptyRecordRunsTheSameEffectAgainUnderTheNextNumber) {
  Demo demo(Scenes({Picture(Kuva(2), 0), Empty(), End()}));
  ShowRun run = demo.Play();
  std::map<int, int64_t> last = LastShown(run);
  EXPECT_NEAR(Seconds(last[2]), 2 * kPatternSeconds, kScanoutSeconds + 0.0021);
}

TEST(Sequencer, UnknownEffectLoadsThePictureAndPassesAtOnce) {
  // Scene 1 shows nothing; scene 2 then waits for position 2, not 1.
  Demo demo(Scenes({Picture(Kuva(0), 7), Picture(Kuva(1), 0), End()}));
  ShowRun run = demo.Play();
  std::map<int, int64_t> last = LastShown(run);
  EXPECT_FALSE(last.count(0));
  EXPECT_NEAR(Seconds(last[1]), 2 * kPatternSeconds, kScanoutSeconds + 0.0021);
  EXPECT_EQ(PictureShown(run.frames.front()), 1);
}

TEST(Sequencer, CommandByteOfThreeOrMoreConsumesOneByte) {
  // Record 2 is {5, 2, ...}: 5 is a scene of its own (the still again), then byte 1 of that
  // record is read as a command: 2, the end.
  std::vector<uint8_t> file = Scenes({Picture(Kuva(1), 0), {5, "", 0}, Picture(Kuva(2), 0)});
  file[31] = 2;
  Demo demo(file);
  ShowRun run = demo.Play();
  EXPECT_EQ(run.status, 0);
  std::map<int, int64_t> last = LastShown(run);
  EXPECT_NEAR(Seconds(last[1]), 2 * kPatternSeconds, kScanoutSeconds + 0.0021);
  EXPECT_FALSE(last.count(2));
}

// Scene-file bytes from record 1 on, laid out by hand.
std::vector<uint8_t> RawScenes(const std::vector<std::vector<uint8_t>>& pieces) {
  std::vector<uint8_t> file = Scenes({});
  std::size_t at = 15;
  for (const auto& piece : pieces) {
    std::copy(piece.begin(), piece.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    at += piece.size();
  }
  return file;
}

std::vector<uint8_t> Record(const SceneRecord& r) {
  std::vector<uint8_t> file = Scenes({r});
  return {file.begin() + 15, file.begin() + 30};
}

TEST(Sequencer, SceneNumberWrapsAfter255) {
  // 256 scenes that pass at once (numbers 1..255, 0), then a still numbered 1 again.
  Demo demo(RawScenes({Record(Picture(Kuva(0), 7)), std::vector<uint8_t>(255, 3),
                       Record(Picture(Kuva(1), 0)), Record(End())}));
  ShowRun run = demo.Play();
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.time_limit_reached);
  EXPECT_NEAR(Seconds(LastShown(run)[1]), kPatternSeconds, kScanoutSeconds + 0.0021);
}

TEST(Sequencer, ASceneFileWithoutAnEndRecordEndsAfterItsLastRecord) {
  std::vector<SceneRecord> records(41, Picture(Kuva(0), 9));
  records.back() = Picture(Kuva(3), 0);  // scene 41: waits for position 41
  Demo demo(Scenes(records), 42);
  ShowRun run = demo.Play(MaxSeconds(120));
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.time_limit_reached);
  EXPECT_NE(run.console.find("jotta sin"), std::string::npos);  // the credits
  EXPECT_NEAR(Seconds(run.end_tick), 41 * kPatternSeconds, 0.0025);
}

TEST(Sequencer, ARecordCutShortByTheEndOfTheFileEndsTheShow) {
  // 14 stray bytes shift reading so that the last picture record would run past byte 629.
  std::vector<uint8_t> file = RawScenes({Record(Picture(Kuva(0), 8)), std::vector<uint8_t>(14, 3)});
  for (std::size_t at = 44; at + 15 <= 630; at += 15) {
    std::vector<uint8_t> r = Record(Picture(Kuva(0), 8));
    std::copy(r.begin(), r.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  }
  file[629] = 1;  // a picture record's command at the last byte
  Demo demo(file);
  ShowRun run = demo.Play();
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.console.find("jotta sin"), std::string::npos);
}

// Stray bytes shift the reading so that the last record's command falls at byte 616..629.
// An empty record there needs no more bytes: it runs one more scene with the effect before it,
// and the next pass, at byte 630 or beyond, ends the show. A picture record there would need
// bytes past the end and ends the show instead, as an end record does.
TEST(Sequencer, ARecordInTheLastFourteenBytes) {
  struct Case {
    std::size_t shift;  // stray bytes of 3: the last command lands at 615 + shift
    uint8_t command;
    bool one_more_scene;
  } cases[] = {
      {1, kCommandEmpty, true},    {7, kCommandEmpty, true},     {14, kCommandEmpty, true},
      {1, kCommandPicture, false}, {14, kCommandPicture, false}, {7, kCommandEnd, false},
  };
  for (const Case& c : cases) {
    const std::size_t last = 615 + c.shift;
    SCOPED_TRACE("command " + std::to_string(c.command) + " at byte " + std::to_string(last));
    // 39 scenes that pass at once, the stray bytes (scenes that pass at once as well), then a
    // still of picture 1 as scene 40 + shift, whose record ends just before the last command.
    std::vector<std::vector<uint8_t>> pieces(39, Record(Picture(Kuva(0), 8)));
    pieces.push_back(std::vector<uint8_t>(c.shift, 3));
    pieces.push_back(Record(Picture(Kuva(1), 0)));
    std::vector<uint8_t> file = RawScenes(pieces);
    ASSERT_EQ(file.size(), 630u);
    // Everything after the last command byte is what a picture record would take as its
    // name: a picture that exists, so that reading it would show.
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(last), file.end(), ' ');
    file[last] = c.command;
    const std::string name = Kuva(2);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 629 - last),
                file.begin() + static_cast<std::ptrdiff_t>(last + 1));
    const int still_scene = 40 + static_cast<int>(c.shift);
    Demo demo(file, still_scene + 3);
    ShowRun run = demo.Play(MaxSeconds(120));
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.time_limit_reached);
    EXPECT_NE(run.console.find("jotta sin"), std::string::npos);  // the credits
    std::map<int, int64_t> shown = LastShown(run);
    EXPECT_FALSE(shown.count(2));
    const int ends_at = still_scene + (c.one_more_scene ? 1 : 0);
    EXPECT_NEAR(Seconds(shown[1]), ends_at * kPatternSeconds, kScanoutSeconds + 0.0021);
    EXPECT_NEAR(Seconds(run.end_tick), ends_at * kPatternSeconds, kScanoutSeconds + 0.0021);
    // A picture record there is refused on its command byte, before a byte of its body.
    EXPECT_EQ(Sequencer.read_pos, last + (c.command == kCommandPicture ? 1 : 15));
  }
}

TEST(Sequencer, APositionAboveTheSceneNumberDoesNotEndTheScene) {
  // Scenes 1 and 2 hold until position 2; 254 instant scenes bring the number round to 1 while
  // the song is at 2. With three orders the song is back at 1 only after 4 patterns.
  Demo demo(RawScenes({Record(Picture(Kuva(0), 0)), Record(Empty()), Record(Picture(Kuva(1), 7)),
                       std::vector<uint8_t>(253, 3), Record(Picture(Kuva(2), 0)), Record(End())}),
            3);
  ShowRun run = demo.Play();
  EXPECT_EQ(run.status, 0);
  std::map<int, int64_t> last = LastShown(run);
  EXPECT_NEAR(Seconds(last[0]), 2 * kPatternSeconds, kScanoutSeconds + 0.0021);
  EXPECT_NEAR(Seconds(last[2]), 4 * kPatternSeconds, kScanoutSeconds + 0.0021);
}

TEST(Sequencer, MoreScenesThanOrdersNeverEndsByItself) {
  Demo demo(Scenes({Picture(Kuva(0), 0), Empty(), Empty(), End()}), 2);
  ShowRun run = demo.Play(MaxSeconds(6));
  EXPECT_TRUE(run.time_limit_reached);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.console.find("Demo keskeytetty"), std::string::npos);
}

// The rotation t of entries 1..255 of `dac` against `palette`: entry i shows entry
// 1 + ((i - 1 + t) mod 255). -1 when no rotation fits.
int RotationOf(const std::array<uint8_t, 768>& dac, const PaletteBytes& palette) {
  for (int t = 0; t < 255; ++t) {
    bool fits = true;
    for (int i = 1; i < 256 && fits; ++i) {
      const int from = 1 + (i - 1 + t) % 255;
      fits = std::equal(dac.begin() + i * 3, dac.begin() + i * 3 + 3, palette.begin() + from * 3);
    }
    if (fits) return t;
  }
  return -1;
}

PaletteBytes SixBitPaletteOf(int k) {
  Bytes file = MarkedPicture(k);
  PaletteBytes p;
  for (std::size_t i = 0; i < 768; ++i)
    p[i] = static_cast<uint8_t>(file[file.size() - 768 + i] >> 2);
  return p;
}

TEST(PaletteCycle, TurnsOneEntryPerFrameAndCarriesOverToTheNextScene) {
  // Nine scenes of cycling: long enough for the ring to come round to where it began.
  std::vector<SceneRecord> scenes(9, Empty());
  scenes.front() = Picture(Kuva(1), 2);
  scenes.push_back(End());
  Demo demo(Scenes(scenes), 10);
  ShowRun run = demo.Play();
  const PaletteBytes original = SixBitPaletteOf(1);
  int previous = 0;
  int steps = 0;
  bool back_in_order = false;
  for (const Frame& f : run.frames) {
    if (PictureShown(f) != 1) continue;
    const int t = RotationOf(f.dac, original);
    ASSERT_GE(t, 0);
    EXPECT_TRUE(std::equal(f.dac.begin(), f.dac.begin() + 3, original.begin()));  // entry 0 stays
    const int step = (t - previous + 255) % 255;
    EXPECT_LE(step, 1);  // never starts again, not even at a scene change
    steps += step;
    back_in_order = back_in_order || (steps >= 255 && t == 0);
    previous = t;
  }
  // A frame is a 40 ms delay and a retrace wait (three scan-outs): 269 frames in 9 patterns.
  EXPECT_GT(steps, 255);
  EXPECT_TRUE(back_in_order);
}

// Per DAC write of one entry's red: the value and the virtual time.
struct RedWrite {
  uint8_t value;
  int64_t tick;
};
std::vector<RedWrite> red_writes;
uint8_t watched_entry = 0;
void RecordRed(uint8_t index, uint8_t red, uint8_t, uint8_t) {
  if (index == watched_entry) {
    red_writes.push_back({red, static_cast<VirtualHost&>(CurrentHost()).ticks()});
  }
}

TEST(Fade, ClimbsOneStepPerPassWithoutWaitingForTheRetrace) {
  // Entry 252 of picture 0's palette has red 252 >> 2 = 63.
  Demo demo(Scenes({Picture(Kuva(0), 6), End()}));
  red_writes.clear();
  watched_entry = 252;
  SetDacWriteObserver(&RecordRed);
  ShowRun run = demo.Play();
  SetDacWriteObserver(nullptr);
  EXPECT_EQ(run.status, 0);
  // The sequencer's black, then 64 passes up and 64 down, then the next pass's black.
  ASSERT_EQ(red_writes.size(), 1u + 64 + 64 + 1);
  for (int pass = 0; pass < 64; ++pass) {
    EXPECT_EQ(red_writes[1 + pass].value, std::min(pass + 1, 63)) << pass;
    EXPECT_EQ(red_writes[65 + pass].value, std::max(62 - pass, 0)) << pass;
  }
  // Each pass is its 10 ms delay and nothing else: no retrace wait in between.
  for (int pass = 1; pass < 64; ++pass) {
    EXPECT_EQ(red_writes[1 + pass].tick - red_writes[pass].tick, 10 * kTicksPerMs);
  }
  // The fade out starts at the first poll that sees row 52.
  EXPECT_NEAR(Seconds(red_writes[65].tick), 52 * kRowSeconds, 0.0025);
}

TEST(SceneAlreadyEnded, EachEffectShowsItsOneCycle) {
  // 255 scenes that pass at once, then scene number 0 while the song is still at position 0
  // (a row every 0.12 s, so the fade is over before position 1).
  struct Case {
    uint8_t effect;
    double seconds;  // how long the scene lasts
  } cases[] = {
      {0, 0.001},
      {1, kScanoutSeconds + 0.040 + 0.200 + 0.001},
      {2, 3 * kScanoutSeconds + 0.001},
      {6, 52 * 0.12 + 0.640 + 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.effect));
    Demo demo(RawScenes({Record(Picture(Kuva(0), 7)), std::vector<uint8_t>(254, 3),
                         Record(Picture(Kuva(1), c.effect)), Record(End())}),
              8, 6, 125);
    ShowRun run = demo.Play();
    EXPECT_EQ(run.status, 0);
    EXPECT_NEAR(Seconds(run.end_tick), c.seconds, 0.0025);
  }
}

}  // namespace
}  // namespace sav
