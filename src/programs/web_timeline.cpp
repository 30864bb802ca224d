#include "programs/web_timeline.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <unordered_set>

#include "driver/main.h"
#include "driver/scene_file.h"
#include "effects/effects.h"
#include "host/console.h"
#include "host/host.h"
#include "host/retrace.h"
#include "music/sound_system.h"
#include "screen/pcx.h"
#include "screen/vga.h"
#include "tool/check/timeline.h"

namespace sav {

namespace {

// ---- The song, measured ----

// The sound system publishes the status after every 88 frames it renders: the first play
// finds each change to within one such step, the second, stepping a frame at a time through
// those steps only, to the frame.
constexpr std::size_t kCoarseFrames = 88;
constexpr std::size_t kBulkFrames = 4096;
constexpr int64_t kSecondFrames = kAudioRate;
// check gives a scene up when the song starts no row for ten minutes; a measurement that has
// seen none for longer than that has seen all that check can see.
constexpr int64_t kStandsStillFrames = int64_t{10} * 60 * kAudioRate + kSecondFrames;
constexpr int64_t kLongestFrames = kLongestShowTicks * kAudioRate / kTicksPerSecond + 1;

// The host of a measurement: nothing but the audio frames rendered so far.
class MeasureHost final : public Host {
 public:
  void SetVideoMode(uint8_t, const VgaState&) override {}
  void WaitRetrace() override {}
  void Delay(unsigned) override {}
  void PollPause() override {}
  void SetKeyHandler(KeyHandler) override {}
  Console& GetConsole() override { return console_; }
  void OpenAudio(AudioSource& source) override { source_ = &source; }
  void SyncAudio() override {}
  int64_t AudibleFrames() override { return frames_; }
  void CloseAudio() override { source_ = nullptr; }

  void Render(std::size_t frames) {
    if (source_ == nullptr) return;
    scratch_.resize(2 * std::max(frames, kBulkFrames));
    source_->RenderAudio(scratch_.data(), frames);
    frames_ += static_cast<int64_t>(frames);
  }
  int64_t frames() const { return frames_; }
  void Restart() { frames_ = 0; }

 private:
  Console console_{stderr, false};
  AudioSource* source_ = nullptr;
  int64_t frames_ = 0;
  std::vector<int16_t> scratch_;
};

enum class Phase { kCoarse, kExact, kDone };

struct Measure {
  MeasuredSong song;
  Phase phase = Phase::kDone;
  bool playing = false;            // the sound system plays the module for the phase under way
  int64_t want = 0;                // frames the timeline asked for
  std::vector<SongChange> coarse;  // the step's last frame, the point it changed to
  std::size_t next_window = 0;
  std::vector<SongChange> exact;
  PlayerStatus last;
  int64_t last_change = 0;
  std::unordered_set<uint32_t> seen;
  MeasureHost host;
  bool valid = false;
};

Measure& TheMeasure() {
  static Measure m;
  return m;
}

uint32_t Key(PlayerStatus p) {
  return uint32_t{p.position} << 16 | p.row;
}

uint64_t Fingerprint(const std::string& music) {
  const auto bytes = ReadDemoFile(music, uint64_t{256} << 20);
  if (!bytes) return 0;
  uint64_t hash = 14695981039346656037u;
  for (uint8_t b : *bytes) hash = (hash ^ b) * 1099511628211u;
  return hash ^ bytes->size();
}

// Starts the song from its first frame, as the show does; false when the sound system fails.
bool StartPlay(Measure& m) {
  ResetMusic();
  m.host.Restart();
  m.last = PlayerStatus{};
  m.playing = true;
  try {
    SoundSetDefaults();
    SoundInit(m.host);
    StartMusic(m.song.music);
  } catch (const MidasError& e) {
    m.song.failure = e;
    m.phase = Phase::kDone;
    m.playing = false;
    ResetMusic();
    return false;
  }
  return true;
}

void StartCoarse(Measure& m) {
  m.phase = Phase::kCoarse;
  m.playing = false;
  m.coarse.clear();
  m.exact.clear();
  m.next_window = 0;
  m.seen.clear();
  m.seen.insert(Key(PlayerStatus{}));  // the song starts at position 0, row 0
  m.last_change = 0;
  m.song.round_frame = -1;
}

bool CoarseDone(const Measure& m) {
  const int64_t at = m.host.frames();
  if (at < m.want) return false;
  const int64_t round = m.song.round_frame;
  return (round >= 0 && at >= 2 * round + kSecondFrames) ||
         at - m.last_change >= kStandsStillFrames || at >= kLongestFrames;
}

// One step of the first play: true when the phase is over.
bool CoarseStep(Measure& m) {
  m.host.Render(kCoarseFrames);
  const PlayerStatus now = SoundSystemStatus();
  if (now != m.last) {
    m.coarse.push_back({m.host.frames(), now});
    m.last = now;
    m.last_change = m.host.frames();
    if (!m.seen.insert(Key(now)).second && m.song.round_frame < 0) {
      m.song.round_frame = m.host.frames();
    }
  }
  return CoarseDone(m);
}

// Finds the next change to the frame: true when every change is found.
bool ExactStep(Measure& m) {
  if (m.next_window == m.coarse.size()) return true;
  const SongChange& window = m.coarse[m.next_window++];
  const int64_t from = window.frame - static_cast<int64_t>(kCoarseFrames);
  while (m.host.frames() < from) {
    m.host.Render(static_cast<std::size_t>(
        std::min<int64_t>(from - m.host.frames(), static_cast<int64_t>(kBulkFrames))));
  }
  // The same song gives the same status at every frame however it is rendered; should it not,
  // the first play's step stands.
  int64_t found = window.frame;
  while (m.host.frames() < window.frame + static_cast<int64_t>(kCoarseFrames)) {
    m.host.Render(1);
    if (SoundSystemStatus() == window.point) {
      found = m.host.frames();
      break;
    }
  }
  m.exact.push_back({found, window.point});
  return m.next_window == m.coarse.size();
}

void Finish(Measure& m) {
  m.song.changes.assign(1, SongChange{});
  m.song.changes.insert(m.song.changes.end(), m.exact.begin(), m.exact.end());
  if (m.song.round_frame >= 0) {
    // The exact frame of the change the first play saw coming round.
    for (const SongChange& c : m.exact) {
      if (c.frame > m.song.round_frame - static_cast<int64_t>(kCoarseFrames) &&
          c.frame <= m.song.round_frame) {
        m.song.round_frame = c.frame;
      }
    }
  }
  m.phase = Phase::kDone;
  m.playing = false;
  ResetMusic();
}

using Clock = std::chrono::steady_clock;

bool Continue(Measure& m, double budget_ms) {
  const auto until =
      Clock::now() + std::chrono::microseconds(static_cast<int64_t>(budget_ms * 1000));
  while (m.phase != Phase::kDone) {
    if (!m.playing && !StartPlay(m)) return true;
    for (int i = 0; i < 256 && m.phase != Phase::kDone; ++i) {
      if (m.phase == Phase::kCoarse) {
        if (CoarseStep(m)) {
          m.song.known_frames = m.host.frames();
          m.phase = Phase::kExact;
          m.playing = false;
          break;
        }
      } else if (ExactStep(m)) {
        Finish(m);
      }
    }
    if (Clock::now() >= until) break;
  }
  return m.phase == Phase::kDone;
}

// The measured song for `music` of the current demo, known up to at least `frames`.
const MeasuredSong& SongKnownTo(const std::string& music, int64_t frames) {
  Measure& m = TheMeasure();
  BeginSongMeasure(music);
  if (m.phase == Phase::kDone && !m.song.failure && m.song.known_frames < frames) {
    m.want = std::max(frames, 2 * m.song.known_frames);
    StartCoarse(m);
  }
  Continue(m, 1e12);
  return m.song;
}

// ---- The show, stepped through against the measured song ----

int64_t FrameAt(int64_t tick) {
  return tick * kAudioRate / kTicksPerSecond;
}

// What the virtual-time host and check's watch (timeline.cpp) would do, without rendering a
// pixel or a sample: time moves as the guest's waits move it, and the song's status at each
// poll is the measured one.
struct Stepper {
  Stepper(const std::string& m, const MeasuredSong& measured, Timeline& t)
      : music(m), song(&measured), timeline(t) {}

  const std::string& music;
  const MeasuredSong* song;
  Timeline& timeline;
  int64_t now = 0;
  std::size_t status_at = 0;  // changes[status_at] holds at the last poll
  std::size_t heard = 1;      // the next change the song's row watch has not seen
  bool over = false;          // the show ends at its next look at the keyboard

  SceneWatch watch;  // check's watch of the scene under way

  void GiveUp(int64_t tick) {
    timeline.hung = true;
    timeline.hang_tick = tick;
    over = true;
  }

  void AdvanceTo(int64_t target_tick) {
    if (over || target_tick <= now) {
      now = std::max(now, target_tick);
      return;
    }
    // Every scan-out on the way, for a song that stands still, and the six-hour limit.
    int64_t still = kLongestShowTicks + 1;
    if (watch.in_scene && !timeline.hung) {
      const int64_t first = (now / kTicksPerScanout + 1) * kTicksPerScanout;
      const int64_t due = watch.last_row_tick + kSongStandsStillTicks;
      still = std::max(first, (due + kTicksPerScanout - 1) / kTicksPerScanout * kTicksPerScanout);
    }
    if (kLongestShowTicks > now && kLongestShowTicks <= target_tick && kLongestShowTicks <= still) {
      timeline.time_limit = true;
      over = true;
    } else if (still <= target_tick) {
      timeline.stood_still = true;
      GiveUp(still);
    }
    now = target_tick;
  }
  void WaitRetrace() { AdvanceTo((now / kTicksPerScanout + 1) * kTicksPerScanout); }
  void Delay(int64_t ms) { AdvanceTo(now + ms * kTicksPerMs); }

  void WatchRow(PlayerStatus p) {
    if (timeline.hung || !watch.SawRow(p.position, p.row, now)) return;
    timeline.seen_but_missed = watch.reached;
    GiveUp(now);
  }

  // The sound system renders up to the present: the rows on the way, then the status.
  PlayerStatus Sync() {
    const int64_t frame = FrameAt(now);
    if (frame > song->known_frames) song = &SongKnownTo(music, frame + 1);
    const auto& changes = song->changes;
    while (heard < changes.size() && changes[heard].frame <= frame)
      WatchRow(changes[heard++].point);
    while (status_at + 1 < changes.size() && changes[status_at + 1].frame <= frame) ++status_at;
    return changes[status_at].point;
  }
  // QueryStatus: the status, then the 1 ms between two polls.
  PlayerStatus Poll() {
    const PlayerStatus p = Sync();
    AdvanceTo(now + kTicksPerMs);
    return p;
  }
  bool SceneEnded(uint8_t scene) { return Poll().position == scene; }
  void WaitRow(uint16_t row) {
    while (!over && Poll().row < row) {
    }
  }

  // Each effect's waits and polls, as src/effects has them.
  void RunEffect(uint8_t effect, uint8_t scene) {
    switch (effect) {
      case kEffectStill:
        while (!over && !SceneEnded(scene)) {
        }
        break;
      case kEffectStrobe:
        do {
          WaitRetrace();
          Delay(40);
          Delay(200);
        } while (!over && !SceneEnded(scene));
        break;
      case kEffectCycle:
        do {
          Delay(40);
          WaitRetrace();
        } while (!over && !SceneEnded(scene));
        break;
      case kEffectSmear: WaitRow(32); [[fallthrough]];
      case kEffectWave:
      case kEffectRotozoom: do { WaitRetrace();
        } while (!over && !SceneEnded(scene));
        break;
      case kEffectFade:
        for (int i = 0; i < 64; ++i) Delay(10);
        WaitRow(52);
        for (int i = 0; i < 64; ++i) Delay(10);
        while (!over && !SceneEnded(scene)) {
        }
        break;
      default: break;
    }
  }

  void StartScene(uint8_t scene) {
    timeline.starts.push_back(now);
    watch.Begin(scene, now);
  }
};

void ShowFailed(Timeline& timeline, const DosError& e) {
  timeline.end.status = e.code;
  timeline.end.dos_error = e;
  timeline.end.failure_line = DescribeDosError(e);
}

}  // namespace

void BeginSongMeasure(const std::string& music) {
  Measure& m = TheMeasure();
  const std::filesystem::path demo = CurrentDemoFiles().path;
  const uint64_t fingerprint = Fingerprint(music);
  if (m.valid && m.song.demo == demo && m.song.music == music &&
      m.song.fingerprint == fingerprint) {
    return;
  }
  m.song = MeasuredSong{};
  m.song.demo = demo;
  m.song.music = music;
  m.song.fingerprint = fingerprint;
  m.valid = true;
  m.want = 0;
  StartCoarse(m);
}

bool ContinueSongMeasure(double budget_ms) {
  Measure& m = TheMeasure();
  return !m.valid || Continue(m, budget_ms);
}

const MeasuredSong* MeasuredSongNow() {
  const Measure& m = TheMeasure();
  return m.valid && m.phase == Phase::kDone ? &m.song : nullptr;
}

void InterruptSongMeasure() {
  Measure& m = TheMeasure();
  if (m.phase == Phase::kCoarse) StartCoarse(m);
  if (m.phase == Phase::kExact) {
    m.exact.clear();
    m.next_window = 0;
  }
  m.playing = false;
}

// check's timeline, stepped through as described in web_timeline.h. Scan-outs are not
// followed: the page's check draws no contact sheet.
Timeline PlayTimeline(const DemoFiles& demo,
                      const std::function<void(const VgaState&, int64_t)>& /*on_scanout*/,
                      const TimelinePlay& /*play*/) {
  Timeline timeline;
  SetDemoFiles(demo);
  try {
    ReadSceneFile();
  } catch (const DosError& e) {
    ShowFailed(timeline, e);
    return timeline;
  }
  const std::string music = ModuleName(SceneData());
  const MeasuredSong& song = SongKnownTo(music, 0);
  if (song.failure) {
    timeline.end.status = 1;
    timeline.end.sound_error = song.failure;
    timeline.end.failure_line = "MIDAS Error: " + song.failure->message;
    return timeline;
  }

  static BufferPtr picture = NewBuffer();
  std::map<std::string, std::optional<DosError>> loaded;  // each picture's load, once
  Stepper s(music, song, timeline);
  const auto& data = SceneData();
  std::size_t read_pos = kFirstSceneAt;
  uint8_t effect = 0;
  uint8_t scene = 1;
  while (!s.over) {
    const SceneStep step = NextSceneStep(data, read_pos, effect, scene);
    read_pos = step.next;
    if (step.kind == SceneStepKind::kRanOut || step.kind == SceneStepKind::kCut) break;
    effect = step.effect;
    if (step.kind == SceneStepKind::kEnd) {
      timeline.end_record_tick = s.now;
      s.watch.in_scene = false;
      break;
    }
    if (step.kind == SceneStepKind::kPicture) {
      auto [at, first] = loaded.try_emplace(step.picture);
      if (first) {
        try {
          LoadPcx(step.picture, *picture, kScreenWidth, kScreenHeight);
        } catch (const DosError& e) {
          at->second = e;
        }
      }
      if (at->second) {
        ShowFailed(timeline, *at->second);
        break;
      }
    }
    s.StartScene(scene);
    s.RunEffect(effect, scene);
    scene = static_cast<uint8_t>(scene + 1);
  }
  if (!s.over) s.Sync();          // the music stops: the rows up to then are heard
  timeline.end.aborted = s.over;  // given up, or the time limit: ESC was pressed
  timeline.final_tick = s.now;
  return timeline;
}

}  // namespace sav
