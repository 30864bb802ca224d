// The join: a show in virtual time up to a point, then on another host. A scripted guest shows
// where the join comes and what the real host is handed; the player itself, handed to a real
// host that keeps the show's own clock, goes on exactly as a whole show does; and render's
// --from-scene and --start write exactly the whole render's records and samples from the join
// on.
#include "host/join_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string_view>

#include "driver/main.h"
#include "driver/sequencer.h"
#include "fixtures/demo.h"
#include "fixtures/example_demo.h"
#include "tool/check.h"

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::TempDir;

int64_t FramesAt(int64_t tick) {
  return tick * kAudioRate / kTicksPerSecond;
}

// A source whose every sample is its frame's number (mod 2^16), and whose status changes at
// every thousandth frame.
class NumberedSource final : public AudioSource {
 public:
  void RenderAudio(int16_t* interleaved, std::size_t frames) override {
    for (std::size_t i = 0; i < frames; ++i) {
      interleaved[2 * i] = interleaved[2 * i + 1] = static_cast<int16_t>(rendered_ + i);
    }
    rendered_ += static_cast<int64_t>(frames);
  }
  int64_t NextChangeAfter(int64_t frame) const override {
    const int64_t next = (frame / 1000 + 1) * 1000;
    return next <= rendered_ ? next : -1;
  }
  int64_t rendered() const { return rendered_; }

 private:
  int64_t rendered_ = 0;
};

// Plays the desktop's part: records every call but GetConsole; its audio clock renders 100
// frames at each wait.
class RecordingHost final : public Host {
 public:
  explicit RecordingHost(std::FILE* console) : console_(console, false) {}

  void SetVideoMode(uint8_t mode, const VgaState& state) override {
    calls.push_back("mode " + std::to_string(mode));
    vga = mode == 0x13 ? &state : nullptr;
    if (mode == 0x13) dac_at_mode = state.dac;
  }
  void WaitRetrace() override { Wait("retrace"); }
  void Delay(unsigned milliseconds) override { Wait("delay " + std::to_string(milliseconds)); }
  void PollPause() override { Wait("poll"); }
  void SetKeyHandler(KeyHandler h) override {
    calls.push_back("keys");
    handler = h;
  }
  Console& GetConsole() override { return console_; }
  void OpenAudio(AudioSource& s) override {
    calls.push_back("audio");
    audio = &s;
  }
  void SyncAudio() override {}
  int64_t AudibleFrames() override { return rendered; }
  void CloseAudio() override {
    calls.push_back("close audio");
    audio = nullptr;
  }

  std::vector<std::string> calls;
  const VgaState* vga = nullptr;
  std::array<uint8_t, 768> dac_at_mode{};
  KeyHandler handler = nullptr;
  AudioSource* audio = nullptr;
  int64_t rendered = 0;
  std::vector<int16_t> first_samples;  // what its first render gave

 private:
  void Wait(const std::string& what) {
    calls.push_back(what);
    if (audio == nullptr) return;
    std::vector<int16_t> samples(200);
    audio->RenderAudio(samples.data(), 100);
    if (first_samples.empty()) first_samples = samples;
    rendered += 100;
  }
  Console console_;
};

void SomeHandler(uint8_t) {}

enum class Wait { kRetrace, kDelay, kPoll };
const char* const kWaitCalls[] = {"retrace", "delay 20", "poll"};

// The guest's waits, each a retrace, a 20 ms delay or a poll pause.
const std::vector<Wait> kScript = {Wait::kPoll,    Wait::kRetrace, Wait::kDelay, Wait::kRetrace,
                                   Wait::kDelay,   Wait::kPoll,    Wait::kPoll,  Wait::kRetrace,
                                   Wait::kRetrace, Wait::kDelay};

void DoWait(Host& host, Wait w) {
  switch (w) {
    case Wait::kRetrace: host.WaitRetrace(); break;
    case Wait::kDelay: host.Delay(20); break;
    case Wait::kPoll: host.PollPause(); break;
  }
}

// The virtual time at which each wait of the script starts, as the virtual host counts it.
std::vector<int64_t> WaitStarts() {
  VirtualHost host(VirtualHostOptions{});
  VgaState vga;
  host.SetVideoMode(0x13, vga);
  std::vector<int64_t> starts;
  for (Wait w : kScript) {
    starts.push_back(host.ticks());
    DoWait(host, w);
  }
  return starts;
}

TEST(JoinHost, JoinsAtTheFirstWaitAtOrAfterThePointAndHandsTheStateOver) {
  const std::vector<int64_t> starts = WaitStarts();
  struct Case {
    const char* what;
    int64_t join_tick;
    int ask_after = -1;  // JoinAtNextWait after this many waits
    std::size_t joins_at;
  } cases[] = {
      {"at the start", 0, -1, 0},
      {"exactly at a wait's start", starts[4], -1, 4},
      {"inside a delay: at the wait after it", starts[2] + 1, -1, 3},
      {"one tick after a retrace began", starts[7] + 1, -1, 8},
      {"asked by the scene observer", -1, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleCapture console;
    RecordingHost real(console.file());
    JoinHostOptions options;
    options.real = &real;
    options.join_tick = c.join_tick;
    int joins_seen = 0;
    options.on_join = [&](const JoinState&) {
      ++joins_seen;
      EXPECT_TRUE(real.calls.empty());  // told before the real host hears of it
    };
    JoinHost join(std::move(options));
    NumberedSource source;
    VgaState vga;
    vga.dac[5] = 42;
    join.OpenAudio(source);
    join.SetKeyHandler(SomeHandler);
    join.SetVideoMode(0x13, vga);
    EXPECT_EQ(&join.GetConsole(), &real.GetConsole());

    std::vector<int64_t> audible;  // after each wait
    for (std::size_t i = 0; i < kScript.size(); ++i) {
      if (static_cast<int>(i) == c.ask_after) join.JoinAtNextWait();
      EXPECT_EQ(join.joined(), i > c.joins_at) << i;
      if (i <= c.joins_at) {
        EXPECT_TRUE(real.calls.empty()) << i;
      }
      DoWait(join, kScript[i]);
      join.SyncAudio();  // as the guest does before it reads the song's status
      audible.push_back(join.AudibleFrames());
    }
    EXPECT_EQ(&join.GetConsole(), &real.GetConsole());
    ASSERT_TRUE(join.joined());
    EXPECT_EQ(joins_seen, 1);

    // Joined at the wait that began at the join point: the mode and VGA state, the key
    // handler and the audio, then that very wait and every one after it.
    const int64_t tick = starts[c.joins_at];
    const int64_t frames = FramesAt(tick);
    EXPECT_EQ(join.join_state().tick, tick);
    EXPECT_EQ(join.join_state().audio_frames, frames);
    std::vector<std::string> expected = {"mode 19", "keys", "audio"};
    for (std::size_t i = c.joins_at; i < kScript.size(); ++i) {
      expected.push_back(kWaitCalls[static_cast<int>(kScript[i])]);
    }
    EXPECT_EQ(real.calls, expected);
    EXPECT_EQ(real.vga, &vga);
    EXPECT_EQ(real.dac_at_mode[5], 42);
    EXPECT_EQ(real.handler, &SomeHandler);

    // The music goes on from the frame the virtual part rendered up to: the real host's first
    // sample is that frame's, and the frames heard run on from there.
    ASSERT_FALSE(real.first_samples.empty());
    EXPECT_EQ(real.first_samples[0], static_cast<int16_t>(frames));
    for (std::size_t i = 0; i < kScript.size(); ++i) {
      SCOPED_TRACE(i);
      if (i < c.joins_at) {
        EXPECT_EQ(audible[i], FramesAt(starts[i + 1]));
      } else {
        EXPECT_EQ(audible[i], frames + 100 * static_cast<int64_t>(i - c.joins_at + 1));
      }
    }
    // The song's next change in the real host's frames: the source's, counted from the join.
    ASSERT_NE(real.audio, nullptr);
    EXPECT_EQ(source.rendered(), real.rendered + frames);
    for (int64_t at : {int64_t{0}, real.rendered - 1}) {
      const int64_t in_source = source.NextChangeAfter(at + frames);
      EXPECT_EQ(real.audio->NextChangeAfter(at), in_source < 0 ? -1 : in_source - frames) << at;
    }
    join.CloseAudio();
    EXPECT_EQ(real.calls.back(), "close audio");
  }
}

TEST(JoinHost, WithoutARealHostTheShowGoesOnInVirtualTime) {
  const std::vector<int64_t> starts = WaitStarts();
  ConsoleCapture console;
  JoinHostOptions options;
  options.virtual_part.console_out = console.file();
  options.join_tick = starts[3];
  std::vector<JoinState> joins;
  int64_t audio_before = 0;
  int64_t audio_after = 0;
  options.virtual_part.on_audio = [&](const int16_t*, std::size_t frames) {
    (joins.empty() ? audio_before : audio_after) += static_cast<int64_t>(frames);
  };
  options.on_join = [&](const JoinState& state) { joins.push_back(state); };
  JoinHost join(std::move(options));
  NumberedSource source;
  VgaState vga;
  join.OpenAudio(source);
  join.SetVideoMode(0x13, vga);
  for (Wait w : kScript) DoWait(join, w);
  join.CloseAudio();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].tick, starts[3]);
  // Every frame before the join is rendered before it is announced.
  EXPECT_EQ(audio_before, joins[0].audio_frames);
  EXPECT_EQ(audio_before + audio_after, FramesAt(join.virtual_part().ticks()));
  EXPECT_GT(join.virtual_part().ticks(), starts.back());
  join.GetConsole().WriteLine("Odota");
  join.GetConsole().Reset();
  EXPECT_EQ(console.Text(), "Odota\n");
}

TEST(JoinHost, AShowThatEndsBeforeTheJoinShowsTheRealHostOnlyItsTextMode) {
  ConsoleCapture console;
  RecordingHost real(console.file());
  JoinHostOptions options;
  options.real = &real;
  options.join_tick = kTicksPerSecond;
  JoinHost join(std::move(options));
  NumberedSource source;
  VgaState vga;
  join.OpenAudio(source);
  join.SetKeyHandler(SomeHandler);
  join.SetVideoMode(0x13, vga);
  for (Wait w : kScript) DoWait(join, w);
  join.SetKeyHandler(nullptr);
  join.CloseAudio();
  join.SetVideoMode(3, vga);
  EXPECT_FALSE(join.joined());
  EXPECT_EQ(real.calls, std::vector<std::string>{"mode 3"});
}

// ---- the player across the join ----------------------------------------------------------

uint64_t HashOf(const VgaState& vga) {
  const std::string_view video(reinterpret_cast<const char*>(vga.video.data()), kScreenBytes);
  const std::string_view dac(reinterpret_cast<const char*>(vga.dac.data()), vga.dac.size());
  return std::hash<std::string_view>{}(video)*31 + std::hash<std::string_view>{}(dac);
}

struct Played {
  int status = 0;
  std::string console;
  std::vector<std::pair<int64_t, uint64_t>> scanouts;  // tick and picture
  std::vector<int16_t> audio;
};

// A real host that keeps the show's own clock from the join on: time as the virtual host
// counts it, retraces on the grid of the player's switch to mode 13h at tick 0, the audio
// rendered up to the present at every sync. What it scans out and renders is what a whole
// show on the virtual host gives from the join on, if the join handed the show over whole.
class ShowClockHost final : public Host {
 public:
  ShowClockHost(std::FILE* console, Played& played) : console_(console, false), played_(played) {}
  // The join's state, once there is one: the show's clock takes up from it.
  void Follow(const std::optional<JoinState>* join) { join_ = join; }

  void SetVideoMode(uint8_t mode, const VgaState& vga) override {
    Start();
    if (mode == 0x13) {
      vga_ = &vga;
      next_scanout_ = (now_ / kTicksPerScanout + 1) * kTicksPerScanout;
    } else {
      vga_ = nullptr;
      console_.ModeReset();
    }
  }
  void WaitRetrace() override {
    AdvanceTo(vga_ != nullptr ? next_scanout_ : now_ + kTicksPerScanout);
  }
  void Delay(unsigned milliseconds) override { AdvanceTo(now_ + milliseconds * kTicksPerMs); }
  void PollPause() override { AdvanceTo(now_ + kTicksPerMs); }
  void SetKeyHandler(KeyHandler) override {}
  Console& GetConsole() override { return console_; }
  void OpenAudio(AudioSource& source) override {
    Start();
    audio_ = &source;
    rendered_ = 0;
  }
  void SyncAudio() override {
    if (audio_ == nullptr) return;
    const int64_t due = FramesAt(now_) - from_frame_;
    std::vector<int16_t> chunk(2048);
    while (rendered_ < due) {
      const auto n = static_cast<std::size_t>(std::min<int64_t>(due - rendered_, 1024));
      audio_->RenderAudio(chunk.data(), n);
      played_.audio.insert(played_.audio.end(), chunk.begin(), chunk.begin() + 2 * n);
      rendered_ += static_cast<int64_t>(n);
    }
  }
  int64_t AudibleFrames() override { return rendered_; }
  void CloseAudio() override {
    SyncAudio();
    audio_ = nullptr;
  }

 private:
  void Start() {
    if (started_ || join_ == nullptr || !join_->has_value()) return;
    started_ = true;
    now_ = (*join_)->tick;
    from_frame_ = (*join_)->audio_frames;
  }
  void AdvanceTo(int64_t target) {
    while (vga_ != nullptr && next_scanout_ <= target) {
      played_.scanouts.emplace_back(next_scanout_, HashOf(*vga_));
      next_scanout_ += kTicksPerScanout;
    }
    now_ = target;
  }

  Console console_;
  Played& played_;
  const std::optional<JoinState>* join_ = nullptr;
  bool started_ = false;
  int64_t now_ = 0;
  int64_t from_frame_ = 0;
  const VgaState* vga_ = nullptr;
  int64_t next_scanout_ = 0;
  AudioSource* audio_ = nullptr;
  int64_t rendered_ = 0;
};

Played PlayWhole(const fs::path& demo) {
  Played played;
  ConsoleCapture console;
  VirtualHostOptions options;
  options.console_out = console.file();
  options.on_scanout = [&](const VgaState& vga, int64_t tick) {
    played.scanouts.emplace_back(tick, HashOf(vga));
  };
  options.on_audio = [&](const int16_t* frames, std::size_t n) {
    played.audio.insert(played.audio.end(), frames, frames + 2 * n);
  };
  VirtualHost host(std::move(options));
  played.status = RunShow(host, demo);
  played.console = console.Text();
  return played;
}

// Joined at scene `scene` (or at `tick` when scene is 0) onto a ShowClockHost. `players_way`:
// as the players join (RunShowFrom, the song unheard up to the join), else as the render does.
Played PlayJoined(const fs::path& demo, int scene, int64_t tick, JoinState* state,
                  bool players_way = false) {
  Played played;
  ConsoleCapture console;
  ShowClockHost real(console.file(), played);
  std::optional<JoinState> joined;
  real.Follow(&joined);
  auto note_join = [&joined](const JoinState& at) { joined = at; };
  if (players_way) {
    ShowJoin from{.scene = scene, .tick = scene == 0 ? tick : -1, .on_join = note_join};
    played.status = RunShowFrom(real, DemoFiles{demo, nullptr}, from, nullptr, nullptr);
  } else {
    JoinHostOptions options;
    options.real = &real;
    options.join_tick = scene == 0 ? tick : -1;
    options.on_join = note_join;
    JoinHost join(std::move(options));
    if (scene != 0) SetSceneObserver(JoinAtScene(join, scene));
    played.status = RunShow(join, demo);
    SetSceneObserver({});
  }
  EXPECT_TRUE(joined.has_value());
  if (joined) *state = *joined;
  played.console = console.Text();
  return played;
}

// The example demo, and beside it a demo of every effect code (the seven effects, 7 and 200,
// which run nothing, and an empty record) made from its files.
struct Demos {
  fs::path example;
  fs::path every_effect;
};
Demos MakeDemos(const TempDir& dir) {
  const Demos demos{testing::WriteExampleDemo(dir.path(), "example"),
                    testing::WriteExampleDemo(dir.path(), "effects")};
  std::string script = "music MUSIC.S3M\n";
  for (int effect : {0, 1, 2, 3, 4, 5, 6, 7, 200}) {
    script += "picture PLASMA.PCX " + std::to_string(effect) + "\n";
  }
  script += "empty\nend\n";
  WriteBytes(demos.every_effect / "SL.SEG", testing::SceneFileFromScript(script));
  return demos;
}

TEST(JoinHost, ThePlayerGoesOnFromTheJoinAsAWholeShowDoes) {
  TempDir dir;
  const Demos demos = MakeDemos(dir);
  const fs::path demo = demos.every_effect;
  const Played whole = PlayWhole(demo);
  ASSERT_EQ(whole.status, 0);
  const CheckReport report = CheckDemo(demo);
  ASSERT_EQ(report.scenes.size(), 10u);
  struct Case {
    int scene;
    double seconds;
  } cases[] = {{1, 0}, {2, 0}, {5, 0}, {7, 0}, {0, 12.345}, {0, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene != 0 ? "scene " + std::to_string(c.scene)
                              : std::to_string(c.seconds) + " s");
    JoinState state;
    const Played joined =
        PlayJoined(demo, c.scene, static_cast<int64_t>(c.seconds * kTicksPerSecond), &state);
    if (c.scene != 0) {
      EXPECT_EQ(state.tick, report.scenes[static_cast<std::size_t>(c.scene - 1)].start_tick);
    } else {
      EXPECT_GE(state.tick, static_cast<int64_t>(c.seconds * kTicksPerSecond));
    }
    EXPECT_EQ(joined.status, whole.status);
    EXPECT_EQ(joined.console, whole.console);
    std::vector<std::pair<int64_t, uint64_t>> after;
    for (const auto& s : whole.scanouts) {
      if (s.first > state.tick) after.push_back(s);
    }
    ASSERT_GT(after.size(), 100u);
    EXPECT_TRUE(joined.scanouts == after) << joined.scanouts.size() << " of " << after.size();
    const std::vector<int16_t> audio_after(
        whole.audio.begin() +
            std::min<std::ptrdiff_t>(2 * state.audio_frames, std::ssize(whole.audio)),
        whole.audio.end());
    EXPECT_EQ(state.audio_frames, FramesAt(state.tick));
    EXPECT_TRUE(joined.audio == audio_after) << joined.audio.size() << " of " << audio_after.size();

    // The players' way (RunShowFrom): the song unheard up to the join. The same show, and the same
    // sound once the song's volumes are back, from its second tick on (well within 0.2 s at any
    // tempo a module can set).
    JoinState quick_state;
    const Played quick = PlayJoined(
        demo, c.scene, static_cast<int64_t>(c.seconds * kTicksPerSecond), &quick_state, true);
    EXPECT_EQ(quick_state.tick, state.tick);
    EXPECT_EQ(quick_state.audio_frames, state.audio_frames);
    EXPECT_EQ(quick.console, whole.console);
    EXPECT_TRUE(quick.scanouts == after);
    const auto settled = static_cast<std::ptrdiff_t>(2 * kAudioRate / 5);
    ASSERT_EQ(quick.audio.size(), audio_after.size());
    ASSERT_GT(std::ssize(audio_after), settled + 2 * kAudioRate);
    EXPECT_TRUE(std::equal(quick.audio.begin() + settled, quick.audio.end(),
                           audio_after.begin() + settled));
  }
}

// ---- render from a scene or a time -------------------------------------------------------

constexpr std::size_t kRecordBytes = kScreenBytes + 768;
constexpr std::size_t kWavHeaderBytes = 44;

testing::ProgramRun Render(const fs::path& demo, std::vector<std::string> args) {
  args.insert(args.begin(), {SAVILOMA_TOOL_PATH, "render", demo.string(), "--quiet"});
  return testing::RunProgram(args);
}

// Whether the file `part` holds exactly the bytes of `whole` from `from` to its end, apart from
// the first `skip` bytes of each (a WAV's header). Read a megabyte at a time: a dump is large.
bool IsTailOf(const fs::path& whole, std::size_t from, const fs::path& part, std::size_t skip = 0) {
  const std::size_t whole_size = fs::file_size(whole);
  const std::size_t part_size = fs::file_size(part);
  if (part_size < skip || from > whole_size || whole_size - from != part_size - skip) return false;
  std::ifstream a(whole, std::ios::binary);
  std::ifstream b(part, std::ios::binary);
  a.seekg(static_cast<std::streamoff>(from));
  b.seekg(static_cast<std::streamoff>(skip));
  std::vector<char> x(1 << 20), y(1 << 20);
  for (std::size_t left = part_size - skip; left > 0;) {
    const std::size_t n = std::min(left, x.size());
    a.read(x.data(), static_cast<std::streamsize>(n));
    b.read(y.data(), static_cast<std::streamsize>(n));
    if (!a || !b || !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin()))
      return false;
    left -= n;
  }
  return true;
}

// The time of the first output, chosen so: the join is at the scene's start (or the first wait
// at or after --start), its first record is the first scan-out after that instant, and its
// first sample the first frame the music renders after it.
TEST(RenderJoin, FromASceneOrATimeTheOutputsAreTheWholeRendersFromThere) {
  TempDir dir;
  const Demos demos = MakeDemos(dir);
  const fs::path whole_dump = dir / "whole.vga";
  const fs::path whole_wav = dir / "whole.wav";
  const fs::path dump = dir / "part.vga";
  const fs::path wav = dir / "part.wav";
  for (const fs::path& demo : {demos.example, demos.every_effect}) {
    SCOPED_TRACE(demo.filename());
    const testing::ProgramRun whole =
        Render(demo, {"--vga-dump", whole_dump.string(), "--audio", whole_wav.string()});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::size_t whole_records = fs::file_size(whole_dump) / kRecordBytes;
    const std::size_t whole_frames = (fs::file_size(whole_wav) - kWavHeaderBytes) / 4;
    const CheckReport report = CheckDemo(demo);
    const int scenes = static_cast<int>(report.scenes.size());
    ASSERT_GE(scenes, 9);
    const double length = TicksToSeconds(report.scenes.back().end_tick);

    // The last scene that waits at all: in the demo of every effect code, the scenes that run
    // no effect start as the show ends, and nothing follows them (see the next test).
    int last = scenes;
    while (last > 1 && report.scenes[static_cast<std::size_t>(last - 1)].end_tick ==
                           report.scenes[static_cast<std::size_t>(last - 1)].start_tick) {
      --last;
    }
    for (int scene : {1, 2, scenes / 2, last}) {
      SCOPED_TRACE("scene " + std::to_string(scene));
      const testing::ProgramRun run =
          Render(demo, {"--from-scene", std::to_string(scene), "--vga-dump", dump.string(),
                        "--audio", wav.string()});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, whole.out);
      EXPECT_EQ(run.err, "");
      const int64_t join = report.scenes[static_cast<std::size_t>(scene - 1)].start_tick;
      // The mode switch is at tick 0: record k is the retrace k + 1 periods after it.
      const auto first_record = static_cast<std::size_t>(join / kTicksPerScanout);
      const auto first_frame = static_cast<std::size_t>(FramesAt(join));
      EXPECT_TRUE(IsTailOf(whole_dump, first_record * kRecordBytes, dump))
          << fs::file_size(dump) / kRecordBytes << " records from " << first_record << " of "
          << whole_records;
      EXPECT_TRUE(IsTailOf(whole_wav, kWavHeaderBytes + 4 * first_frame, wav, kWavHeaderBytes))
          << (fs::file_size(wav) - kWavHeaderBytes) / 4 << " frames from " << first_frame << " of "
          << whole_frames;
    }

    for (double start : {0.5, 17.25, length - 2}) {
      SCOPED_TRACE(std::to_string(start) + " s");
      const testing::ProgramRun run = Render(demo, {"--start", std::to_string(start), "--vga-dump",
                                                    dump.string(), "--audio", wav.string()});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, whole.out);
      const std::size_t records = fs::file_size(dump) / kRecordBytes;
      const std::size_t frames = (fs::file_size(wav) - kWavHeaderBytes) / 4;
      ASSERT_GT(records, 0u);
      ASSERT_LE(records, whole_records);
      ASSERT_LE(frames, whole_frames);
      const std::size_t first_record = whole_records - records;
      const std::size_t first_frame = whole_frames - frames;
      EXPECT_TRUE(IsTailOf(whole_dump, first_record * kRecordBytes, dump));
      EXPECT_TRUE(IsTailOf(whole_wav, kWavHeaderBytes + 4 * first_frame, wav, kWavHeaderBytes));
      // Both start at one join: at or after the start, within the longest wait the player
      // makes (the strobe's 200 ms delay), the first record the one after the join's frame.
      const int64_t start_tick = static_cast<int64_t>(std::ceil(start * kTicksPerSecond));
      EXPECT_GE(static_cast<int64_t>(first_frame), FramesAt(start_tick));
      EXPECT_LE(static_cast<int64_t>(first_frame), FramesAt(start_tick + 200 * kTicksPerMs));
      const int64_t join_from = static_cast<int64_t>(first_frame) * kTicksPerSecond / kAudioRate;
      const int64_t join_to =
          (static_cast<int64_t>(first_frame) + 1) * kTicksPerSecond / kAudioRate + 1;
      EXPECT_GE(static_cast<int64_t>(first_record), join_from / kTicksPerScanout);
      EXPECT_LE(static_cast<int64_t>(first_record), join_to / kTicksPerScanout);
    }
  }
}

TEST(RenderJoin, AJoinPastTheShowSaysSoInOneLineAndLeavesNoOutput) {
  TempDir dir;
  const Demos demos = MakeDemos(dir);
  const fs::path dump = dir / "part.vga";
  const fs::path wav = dir / "part.wav";
  const fs::path video = dir / "part.mkv";
  struct Case {
    bool every_effect;  // else the example
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {false, {"--from-scene", "10"}, "the show ended at 69.122 s after 9 scenes, before scene 10"},
      {false, {"--from-scene", "500000"}, "before scene 500000 started"},
      {false, {"--start", "69.2"}, "the show ended at 69.122 s, with no wait at or after --start"},
      {false, {"--start", "9999999"}, "with no wait at or after --start 9999999"},
      // A show ended early by its time limit ends before the join too.
      {false, {"--from-scene", "3", "--max-seconds", "10"}, "after 2 scenes, before scene 3"},
      // Scenes 8 to 10 run no effect: they start as the show ends, with no wait after them.
      {true, {"--from-scene", "10"}, "scene 10 starts as the show ends"},
      {true, {"--from-scene", "8"}, "scene 8 starts as the show ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"--vga-dump", dump.string(), "--audio", wav.string(), "--video", video.string()});
    const testing::ProgramRun run =
        Render(c.every_effect ? demos.every_effect : demos.example, args);
    EXPECT_EQ(run.status, 1);
    const std::string err =
        run.err.substr(run.err.find("saviloma-tool render:") == std::string::npos
                           ? 0
                           : run.err.find("saviloma-tool render:"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << run.err;
    EXPECT_NE(err.find(c.says), std::string::npos) << run.err;
    for (const fs::path& out : {dump, wav, video}) {
      EXPECT_FALSE(fs::exists(out)) << out;
      EXPECT_FALSE(fs::exists(out.string() + ".part")) << out;
    }
  }
}

TEST(RenderJoin, UsageErrorsExitWith2InOneLine) {
  TempDir dir;
  const fs::path dump = dir / "out.vga";
  for (std::vector<std::string> args : {std::vector<std::string>{"--from-scene", "0"},
                                        {"--from-scene", "-3"},
                                        {"--from-scene", "x"},
                                        {"--from-scene", "2.5"},
                                        {"--from-scene"},
                                        {"--start", "0"},
                                        {"--start", "-1"},
                                        {"--start", "soon"},
                                        {"--start", "1e7"},
                                        {"--from-scene", "2", "--start", "3"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    args.insert(args.end(), {"--vga-dump", dump.string()});
    const testing::ProgramRun run = Render(dir.path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dump));
  }
  const testing::ProgramRun help = testing::RunProgram({SAVILOMA_TOOL_PATH, "--help"});
  for (const char* word : {"--from-scene N", "--start S"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace sav
