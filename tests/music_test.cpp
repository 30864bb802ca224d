// Music control: the module's song position and row are the show's clock.
#include "music/music.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures/demo.h"
#include "host/dos_files.h"
#include "host/virtual_host.h"
#include "music/sound_system.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

// Speed 6 at tempo 125: six ticks of 882 frames make a row, 0.12 s.
constexpr int64_t kRowFrames = int64_t{6} * 882;
constexpr double kRowSeconds = 0.12;
constexpr double kPatternSeconds = 64 * kRowSeconds;

// A host whose audio clock the test moves itself: it renders what it is asked to, in the
// pieces it is asked to, and lets the listener lag behind by `lag` frames.
class DriverHost final : public Host {
 public:
  void SetVideoMode(uint8_t, const VgaState&) override {}
  void WaitRetrace() override {}
  void Delay(unsigned) override {}
  void PollPause() override { ++pauses; }
  void SetKeyHandler(KeyHandler) override {}
  Console& GetConsole() override { return console_; }
  void OpenAudio(AudioSource& source) override {
    source_ = &source;
    rendered = 0;
  }
  void SyncAudio() override { ++syncs; }
  int64_t AudibleFrames() override { return rendered - lag; }
  void CloseAudio() override {
    if (!close_failure.empty()) throw HostFailure{close_failure};
    source_ = nullptr;
  }

  bool audio_open() const { return source_ != nullptr; }

  std::vector<int16_t> Render(int64_t frames, std::size_t piece) {
    std::vector<int16_t> out(static_cast<std::size_t>(frames) * 2);
    for (std::size_t done = 0; done < static_cast<std::size_t>(frames);) {
      const std::size_t n = std::min(piece, static_cast<std::size_t>(frames) - done);
      source_->RenderAudio(out.data() + 2 * done, n);
      done += n;
    }
    rendered += frames;
    return out;
  }

  int64_t rendered = 0;
  int64_t lag = 0;
  int pauses = 0;
  int syncs = 0;
  std::string close_failure;

 private:
  AudioSource* source_ = nullptr;
  Console console_{stdout, false};
};

class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMusic();
    SetDemoDirectory(dir_.path());
  }
  void TearDown() override {
    ResetMusic();
    SetDemoDirectory(".");
  }

  void StartOn(Host& host, const S3mSong& song) {
    WriteS3mFile(dir_ / "SONG.S3M", song);
    SoundSetDefaults();
    SoundInit(host);
    StartMusic("SONG.S3M");
  }

  testing::TempDir dir_;
};

TEST_F(MusicTest, PositionsBeginEveryPatternAndRowsEveryTickBlockInVirtualTime) {
  VirtualHost host(VirtualHostOptions{});
  StartOn(host, SimpleSong({0, 1, 2}));
  const double start = host.seconds();

  // Poll as the scene waits do (each poll moves virtual time 1 ms on) through the three
  // positions and one more, and time every row start the polls see.
  ASSERT_TRUE((QueryStatus() == PlayerStatus{0, 0}));
  PlayerStatus last{0, 0};
  std::vector<double> row_starts = {0.0};
  std::vector<PlayerStatus> rows = {last};
  while (host.seconds() - start < 4 * kPatternSeconds - 0.01) {
    const double now = host.seconds() - start;
    const PlayerStatus s = QueryStatus();
    if (!(s == last)) {
      row_starts.push_back(now);
      rows.push_back(s);
      last = s;
    }
  }
  ASSERT_EQ(rows.size(), 4u * 64);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rows[k].position, (k / 64) % 3);  // the fourth pattern is position 0 again
    EXPECT_EQ(rows[k].row, k % 64);
    // A row that starts at t is seen by the first poll after it, and polls come every 1 ms.
    EXPECT_GE(row_starts[k], static_cast<double>(k) * kRowSeconds - 1e-9);
    EXPECT_LE(row_starts[k], static_cast<double>(k) * kRowSeconds + 0.001 + 1e-9);
  }
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NEAR(row_starts[static_cast<std::size_t>(64 * n)], n * kPatternSeconds, 0.001 + 1e-9)
        << n;
  }
  StopMusic();
  SoundClose();
}

// A row block: `position` played from `first` to `last` row in a row.
struct Stretch {
  uint16_t position, first, last;
  bool operator==(const Stretch&) const = default;
};

void PrintTo(const Stretch& s, std::ostream* os) {
  *os << s.position << ":" << s.first << "-" << s.last;
}

struct FlowCase {
  const char* name;
  std::vector<uint8_t> orders;
  std::vector<std::pair<std::size_t, S3mCell>> cells;  // (pattern, cell)
  std::vector<Stretch> expected;
};

void PrintTo(const FlowCase& c, std::ostream* os) {
  *os << c.name;
}

class SongFlowTest : public MusicTest, public ::testing::WithParamInterface<FlowCase> {};

// Samples the status in the middle of every row, as played.
std::vector<Stretch> PlayedStretches(DriverHost& host, int rows) {
  std::vector<Stretch> out;
  host.Render(kRowFrames / 2, 4096);
  for (int i = 0; i < rows; ++i) {
    const PlayerStatus s = QueryStatus();
    if (!out.empty() && out.back().position == s.position && out.back().last + 1 == s.row) {
      out.back().last = s.row;
    } else {
      out.push_back({s.position, s.row, s.row});
    }
    host.Render(kRowFrames, 4096);
  }
  return out;
}

TEST_P(SongFlowTest, PlaysInS3mOrder) {
  const FlowCase& c = GetParam();
  S3mSong song = SimpleSong(c.orders);
  song.patterns.resize(std::max<std::size_t>(song.patterns.size(), 3), BeatPattern());
  for (const auto& [pattern, cell] : c.cells) song.patterns[pattern].cells.push_back(cell);
  DriverHost host;
  StartOn(host, song);
  int rows = 0;
  for (const Stretch& s : c.expected) rows += s.last - s.first + 1;
  std::vector<Stretch> played = PlayedStretches(host, rows + 1);
  ASSERT_GE(played.size(), c.expected.size());
  played.resize(c.expected.size());
  EXPECT_THAT(played, ::testing::ElementsAreArray(c.expected));
}

const FlowCase kFlowCases[] = {
    {"Plain", {0, 1, 2}, {}, {{0, 0, 63}, {1, 0, 63}, {2, 0, 63}, {0, 0, 63}}},
    {"MarkersAreSkipped",
     {0, 254, 1, 254, 254, 2},
     {},
     {{0, 0, 63}, {2, 0, 63}, {5, 0, 63}, {0, 0, 63}}},
    {"MarkerFirstIsSkippedToo", {254, 0, 1}, {}, {{1, 0, 63}, {2, 0, 63}, {1, 0, 63}}},
    {"EndBeforeTheLastOrder", {0, 1, 255, 2}, {}, {{0, 0, 63}, {1, 0, 63}, {0, 0, 63}, {1, 0, 63}}},
    {"JumpForward",
     {0, 1, 2},
     {{1, PositionJumpCell(10, 1, 2)}},
     {{0, 0, 63}, {1, 0, 10}, {2, 0, 63}, {0, 0, 63}, {1, 0, 10}}},
    {"JumpBack",
     {0, 1, 2},
     {{2, PositionJumpCell(63, 1, 1)}},
     {{0, 0, 63}, {1, 0, 63}, {2, 0, 63}, {1, 0, 63}, {2, 0, 63}}},
    {"JumpOntoAMarker",
     {0, 254, 1},
     {{0, PositionJumpCell(20, 1, 1)}},
     {{0, 0, 20}, {2, 0, 63}, {0, 0, 20}}},
    {"JumpOntoAnEnd", {0, 1, 255, 2}, {{0, PositionJumpCell(20, 1, 2)}}, {{0, 0, 20}, {0, 0, 20}}},
    {"JumpBeyondTheList", {0, 1}, {{0, PositionJumpCell(20, 1, 9)}}, {{0, 0, 20}, {0, 0, 20}}},
    {"JumpPastAnEndThenReturnToTheStart",
     {0, 1, 255, 2},
     {{0, PositionJumpCell(20, 1, 3)}},
     {{0, 0, 20}, {3, 0, 63}, {0, 0, 20}, {3, 0, 63}, {0, 0, 20}}},
    {"Break",
     {0, 1, 2},
     {{0, PatternBreakCell(15, 1, 32)}},
     {{0, 0, 15}, {1, 32, 63}, {2, 0, 63}, {0, 0, 15}}},
    {"BreakInTheLastOrderWrapsToItsRow",
     {0, 1, 2},
     {{2, PatternBreakCell(15, 1, 40)}},
     {{0, 0, 63}, {1, 0, 63}, {2, 0, 15}, {0, 40, 63}, {1, 0, 63}}},
    {"BreakToAMissingRowStartsTheNextPatternAtRow0",
     {0, 1, 2},
     {{0, PatternBreakCell(15, 1, 70)}},
     {{0, 0, 15}, {1, 0, 63}, {2, 0, 63}, {0, 0, 15}}},
    {"JumpAndBreakInOneRow",
     {0, 1, 2},
     {{0, PositionJumpCell(15, 1, 2)}, {0, PatternBreakCell(15, 2, 16)}},
     {{0, 0, 15}, {2, 16, 63}, {0, 0, 15}, {2, 16, 63}}},
    {"BreakIntoAMarker",
     {0, 254, 1, 2},
     {{0, PatternBreakCell(15, 1, 8)}},
     {{0, 0, 15}, {2, 8, 63}, {3, 0, 63}, {0, 0, 15}}},
    {"BreakPastAnEndReturnsToTheStartAtItsRow",
     {0, 1, 255, 2},
     {{0, PositionJumpCell(20, 1, 3)}, {2, PatternBreakCell(5, 1, 10)}},
     {{0, 0, 20}, {3, 0, 5}, {0, 10, 20}, {3, 0, 5}, {0, 10, 20}}},
};

INSTANTIATE_TEST_SUITE_P(OrderLists, SongFlowTest, ::testing::ValuesIn(kFlowCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A module that takes every path of the renderer: jumps, a break and a return to the start
// that has to be put right.
S3mSong BusySong() {
  S3mSong song = SimpleSong({0, 1, 255, 2});
  song.patterns.resize(3, BeatPattern(3));
  song.patterns[0].cells.push_back(PositionJumpCell(20, 1, 3));
  song.patterns[2].cells.push_back(PatternBreakCell(30, 1, 10));
  song.patterns[2].cells.push_back(NoteCell(2, 2, 0x52, 1));
  return song;
}

TEST_F(MusicTest, RenderingDoesNotDependOnHowTheHostSlicesIt) {
  // Through the put-right return to the start and on into the second round.
  const int64_t frames = 80 * kRowFrames;
  std::vector<int16_t> reference;
  std::mt19937 random(7);
  for (std::size_t piece : {4096u, 1u, 7u, 88u, 89u, 1000u, 0u}) {
    SCOPED_TRACE(piece);
    ResetMusic();
    DriverHost host;
    StartOn(host, BusySong());
    std::vector<int16_t> audio;
    for (int64_t done = 0; done < frames;) {
      // Piece 0 stands for pieces of random sizes.
      const std::size_t n = piece != 0 ? piece : 1 + random() % 3000;
      const int64_t step = std::min<int64_t>(static_cast<int64_t>(n), frames - done);
      const std::vector<int16_t> part = host.Render(step, n);
      audio.insert(audio.end(), part.begin(), part.end());
      done += step;
    }
    if (reference.empty()) {
      reference = audio;
      const auto silent = std::count(audio.begin(), audio.end(), int16_t{0});
      EXPECT_LT(silent, static_cast<long>(audio.size() / 4)) << "the module should be heard";
    } else {
      EXPECT_TRUE(audio == reference);
    }
    StopMusic();
    SoundClose();
  }
}

// The song unmixed, as check plays it, changes position and row at the very frames the mixed
// one does, through the renderer's every path and with the timing on the last of 32 channels.
TEST_F(MusicTest, TheUnmixedSongChangesAtTheSameFramesAsTheMixedOne) {
  S3mSong on_channel_32 = BusySong();
  on_channel_32.channels = 32;
  for (S3mPattern& p : on_channel_32.patterns) {
    for (S3mCell& cell : p.cells) cell.channel = 31;
    p.cells.push_back({.row = 5, .channel = 31, .command = kS3mSetSpeed, .info = 3});
    p.cells.push_back({.row = 9, .channel = 31, .command = kS3mSetTempo, .info = 200});
    p.cells.push_back({.row = 12, .channel = 31, .command = kS3mSpecial, .info = 0xE2});
  }
  for (const S3mSong& song : {BusySong(), on_channel_32}) {
    SCOPED_TRACE(song.channels);
    std::vector<std::pair<int64_t, PlayerStatus>> changes[2];
    for (bool mixed : {true, false}) {
      ResetMusic();
      SetSongMixing(mixed);
      DriverHost host;
      StartOn(host, song);
      auto& seen = changes[mixed ? 0 : 1];
      for (int64_t frame = 0; frame < 80 * kRowFrames; ++frame) {
        host.Render(1, 1);
        const PlayerStatus s = QueryStatus();
        if (seen.empty() || seen.back().second != s) seen.emplace_back(frame, s);
      }
      StopMusic();
      SoundClose();
      SetSongMixing(true);
    }
    EXPECT_GE(changes[0].size(), 40u);  // the song moves on
    EXPECT_TRUE(changes[0] == changes[1]);
  }
}

// Unheard (a join's way to its scene), the song keeps its timing and its samples' places and
// is silent; heard again, it sounds as a song heard all along from its second tick on. Through
// the put-right return to the start, a move of the song's position.
TEST_F(MusicTest, AnUnheardSongKeepsItsTimeAndSoundsOnAsIfHeardAllAlong) {
  const int64_t frames = 200 * kRowFrames;
  const int64_t heard_at = 120 * kRowFrames + 333;
  struct Run {
    std::vector<int16_t> audio;
    std::vector<std::pair<int64_t, PlayerStatus>> changes;
  };
  auto run = [&](const S3mSong& song, int64_t unheard_until) {
    ResetMusic();
    DriverHost host;
    if (unheard_until > 0) SetSongHeard(false);
    StartOn(host, song);
    Run r;
    for (int64_t frame = 0; frame < frames; frame += 100) {
      if (frame == unheard_until - unheard_until % 100) {
        const std::vector<int16_t> part = host.Render(unheard_until % 100, 100);
        r.audio.insert(r.audio.end(), part.begin(), part.end());
        SetSongHeard(true);
        const std::vector<int16_t> rest = host.Render(100 - unheard_until % 100, 100);
        r.audio.insert(r.audio.end(), rest.begin(), rest.end());
      } else {
        const std::vector<int16_t> part = host.Render(100, 100);
        r.audio.insert(r.audio.end(), part.begin(), part.end());
      }
      const PlayerStatus s = QueryStatus();
      if (r.changes.empty() || r.changes.back().second != s) r.changes.emplace_back(frame, s);
    }
    StopMusic();
    SoundClose();
    SetSongHeard(true);
    return r;
  };
  const Run heard = run(BusySong(), 0);
  const Run unheard = run(BusySong(), heard_at);
  EXPECT_GE(heard.changes.size(), 150u);
  EXPECT_TRUE(heard.changes == unheard.changes);
  auto samples = [](const Run& r, int64_t from, int64_t to) {
    return std::vector<int16_t>(r.audio.begin() + 2 * from, r.audio.begin() + 2 * to);
  };
  // Silent from its first tick's end to the join, where the song heard all along is not.
  const std::vector<int16_t> quiet = samples(unheard, 882, heard_at);
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), int16_t{0}), static_cast<long>(quiet.size()));
  const std::vector<int16_t> loud = samples(heard, 882, heard_at);
  EXPECT_LT(std::count(loud.begin(), loud.end(), int16_t{0}), static_cast<long>(loud.size() / 4));
  // The same from the second tick after the join on.
  const int64_t same_from = heard_at + 2 * 882;
  EXPECT_TRUE(samples(heard, same_from, frames) == samples(unheard, same_from, frames));

  // A song that sets a channel's volume itself is heard throughout.
  S3mSong own_volumes = BusySong();
  own_volumes.patterns[1].cells.push_back(
      {.row = 3, .channel = 0, .command = kS3mChannelVolume, .info = 40});
  EXPECT_TRUE(run(own_volumes, heard_at).audio == run(own_volumes, 0).audio);
}

TEST_F(MusicTest, TwoShowsInOneProcessRenderTheSameSamples) {
  auto show = [&] {
    ResetMusic();
    std::vector<int16_t> audio;
    VirtualHostOptions options;
    options.on_audio = [&](const int16_t* data, std::size_t frames) {
      audio.insert(audio.end(), data, data + 2 * frames);
    };
    VirtualHost host(options);
    StartOn(host, BusySong());
    std::vector<PlayerStatus> seen;
    while (host.seconds() < 20.0) {
      const PlayerStatus s = QueryStatus();
      if (seen.empty() || !(seen.back() == s)) seen.push_back(s);
      host.Delay(9);
    }
    StopMusic();
    SoundClose();
    return std::make_pair(audio, seen.size());
  };
  const auto first = show();
  const auto second = show();
  EXPECT_EQ(first.first.size(), static_cast<std::size_t>(20.0 * kAudioRate) * 2);
  EXPECT_TRUE(first.first == second.first);
  EXPECT_EQ(first.second, second.second);
}

TEST_F(MusicTest, StatusIsWhatTheListenerHasHeard) {
  DriverHost host;
  StartOn(host, SimpleSong({0, 1}));
  host.Render(3 * kRowFrames + 10, 512);
  // A device buffer of almost a row: row 3 has been rendered, but row 2 is what is heard.
  host.lag = kRowFrames - 200;
  const int syncs = host.syncs;
  const PlayerStatus s = QueryStatus();
  EXPECT_EQ(s.row, 2);
  EXPECT_EQ(host.syncs, syncs + 1);  // the host may render up to the present first
  EXPECT_EQ(host.pauses, 1);         // and time moves on once per poll
  host.lag = 0;
  EXPECT_EQ(QueryStatus().row, 3);
  EXPECT_EQ(host.pauses, 2);
}

TEST_F(MusicTest, StartsAtThePresentFrameNotAtTheAudioOpening) {
  WriteS3mFile(dir_ / "SONG.S3M", SimpleSong({0, 1}));
  VirtualHost host(VirtualHostOptions{});
  SoundSetDefaults();
  SoundInit(host);
  host.Delay(1000);  // the rest of the start-up takes a second
  StartMusic("SONG.S3M");
  host.Delay(119);
  EXPECT_EQ(QueryStatus().row, 0);
  host.Delay(1);
  EXPECT_EQ(QueryStatus().row, 1);
}

struct FailureCase {
  const char* name;
  std::string music_name;
  std::vector<uint8_t> file;  // written as SONG.S3M when not empty
  const char* message;
};

std::vector<uint8_t> CutS3m(std::size_t S3mLayout::*part, std::size_t into) {
  S3mLayout layout;
  std::vector<uint8_t> bytes = WriteS3m(SimpleSong({0, 1}), &layout);
  bytes.resize(layout.*part + into);
  return bytes;
}

std::vector<uint8_t> CutS3mAt(std::size_t size) {
  std::vector<uint8_t> bytes = WriteS3m(SimpleSong({0, 1}));
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> XmHeader() {
  std::vector<uint8_t> bytes = Text("Extended Module: a song");
  bytes.resize(336, 0);
  return bytes;
}

std::vector<uint8_t> S3mTheLibraryRefuses() {
  std::vector<uint8_t> bytes = WriteS3m(SimpleSong({0, 1}));
  bytes[29] = 0;   // not the S3M module type
  bytes[42] = 99;  // nor a known sample format
  return bytes;
}

// The first sample's length word set to `length`, its data pointer to `paragraph`.
std::vector<uint8_t> S3mClaiming(uint32_t length, uint32_t paragraph) {
  S3mLayout layout;
  std::vector<uint8_t> bytes = WriteS3m(SimpleSong({0, 1}), &layout);
  const std::size_t at = layout.instruments[0];
  bytes[at + 13] = static_cast<uint8_t>(paragraph >> 16);
  bytes[at + 14] = static_cast<uint8_t>(paragraph);
  bytes[at + 15] = static_cast<uint8_t>(paragraph >> 8);
  for (int i = 0; i < 4; ++i) bytes[at + 16 + i] = static_cast<uint8_t>(length >> (8 * i));
  return bytes;
}

std::vector<FailureCase> FailureCases() {
  S3mLayout layout;
  const std::vector<uint8_t> whole = WriteS3m(SimpleSong({0, 1}), &layout);
  return {
      {"MissingFile", "NOSUCH.S3M", {}, "File does not exist"},
      {"EmptyName", "", {}, "File does not exist"},
      {"MissingDirectory", "NODIR\\SONG.S3M", {}, "File does not exist"},
      {"XmModule", "SONG.S3M", XmHeader(), "Invalid module file"},
      {"TextFile", "SONG.S3M", Text("This is no music.\n"), "Invalid module file"},
      {"SignatureCutShort", "SONG.S3M", CutS3mAt(46), "Invalid module file"},
      {"RefusedByTheLibrary", "SONG.S3M", S3mTheLibraryRefuses(), "Invalid module file"},
      {"CutInTheHeader", "SONG.S3M", CutS3mAt(60), "Unexpected end of file"},
      {"CutInTheOrderList", "SONG.S3M", CutS3m(&S3mLayout::order_list, 1),
       "Unexpected end of file"},
      {"CutInTheParapointers", "SONG.S3M", CutS3m(&S3mLayout::parapointers, 1),
       "Unexpected end of file"},
      {"CutInAnInstrument", "SONG.S3M", CutS3mAt(layout.instruments[0] + 40),
       "Unexpected end of file"},
      {"CutInAPattern", "SONG.S3M", CutS3mAt(layout.patterns[1] + 20), "Unexpected end of file"},
      {"LastSampleByteMissing", "SONG.S3M", CutS3mAt(whole.size() - 1), "Unexpected end of file"},
      // More than a 24-bit paragraph pointer can reach: no S3M is that large.
      {"SampleLongerThanTheFormatAddresses", "SONG.S3M", S3mClaiming(0xFFFFFFFF, 0x100),
       "Invalid module file"},
      {"SampleBeyondTheFormatsReach", "SONG.S3M", S3mClaiming(32, 0xFFFFFF), "Invalid module file"},
      {"SampleWithinReachButNotInTheFile", "SONG.S3M", S3mClaiming(16, 0xFFFFFE),
       "Unexpected end of file"},
  };
}

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StartFailureTest : public MusicTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, ThrowsTheSoundSystemsMessage) {
  const FailureCase& c = GetParam();
  if (!c.file.empty()) WriteBytes(dir_ / "SONG.S3M", c.file);
  DriverHost host;
  SoundSetDefaults();
  SoundInit(host);
  try {
    StartMusic(c.music_name);
    ADD_FAILURE() << "StartMusic returned";
  } catch (const MidasError& e) {
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.during_close);
  }
  // The ways out after a failure: nothing was loaded, and close still closes.
  EXPECT_NO_THROW(StopMusic());
  EXPECT_NO_THROW(SoundClose());
  EXPECT_FALSE(host.audio_open());
}

INSTANTIATE_TEST_SUITE_P(Files, StartFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MusicTest, TheWholeModuleIsAcceptedAndItsNameIsFoundWithoutRegardToCase) {
  DriverHost host;
  WriteS3mFile(dir_ / "Song.s3m", SimpleSong({0, 1}));
  SoundSetDefaults();
  SoundInit(host);
  EXPECT_NO_THROW(StartMusic(std::string("SONG.S3M\0JUNK", 13)));
  StopMusic();
  SoundClose();
}

TEST_F(MusicTest, StopAndCloseAreSafeOnEveryWayOut) {
  DriverHost host;
  EXPECT_NO_THROW(StopMusic());   // nothing loaded yet
  EXPECT_NO_THROW(SoundClose());  // nothing initialised yet
  StartOn(host, SimpleSong({0}));
  host.Render(kRowFrames, 256);
  StopMusic();
  EXPECT_NO_THROW(StopMusic());
  host.Render(kRowFrames, 256);  // the audio goes on, silent
  SoundClose();
  EXPECT_FALSE(host.audio_open());
  EXPECT_NO_THROW(SoundClose());
}

TEST_F(MusicTest, CloseWithoutStopStillReleasesTheModule) {
  DriverHost host;
  StartOn(host, SimpleSong({0}));
  host.Render(kRowFrames, 256);
  SoundClose();  // a way out that skipped StopMusic; the sanitizers see a leak otherwise
  EXPECT_NO_THROW(StopMusic());
}

TEST_F(MusicTest, AFailedCloseIsReportedAsSuch) {
  DriverHost host;
  host.close_failure = "audio device would not close";
  StartOn(host, SimpleSong({0}));
  StopMusic();
  try {
    SoundClose();
    ADD_FAILURE() << "SoundClose returned";
  } catch (const MidasError& e) {
    EXPECT_EQ(e.message, "audio device would not close");
    EXPECT_TRUE(e.during_close);
  }
  EXPECT_NO_THROW(SoundClose());  // the rest of close is not attempted again
}

}  // namespace
}  // namespace sav
