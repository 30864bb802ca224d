// The join on a long show: the ten-minute demo of 41 scenes (testing::WriteLongDemo) played in
// virtual time up to the start of its last scene, where a real host takes it over. What an
// author waits before scene 41 shows; the goal is under 2 s. As the players join (RunShowFrom:
// the song unheard on the way) and as the render does (the song mixed all along, every sample
// as a whole show has it).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "driver/main.h"
#include "driver/sequencer.h"
#include "fixtures/demo.h"
#include "host/join_host.h"

namespace {

using namespace sav;

// The real host's part, cut short: at its first wait it presses ESC, so that the show ends at
// the join and the benchmark times the way there.
class EscapingHost final : public Host {
 public:
  explicit EscapingHost(std::FILE* console) : console_(console, false) {}
  void SetVideoMode(uint8_t, const VgaState&) override {}
  void WaitRetrace() override { Escape(); }
  void Delay(unsigned) override { Escape(); }
  void PollPause() override { Escape(); }
  void SetKeyHandler(KeyHandler handler) override { handler_ = handler; }
  Console& GetConsole() override { return console_; }
  void OpenAudio(AudioSource&) override {}
  void SyncAudio() override {}
  int64_t AudibleFrames() override { return 0; }
  void CloseAudio() override {}

 private:
  void Escape() {
    if (handler_ != nullptr) PressEsc(handler_);
  }
  Console console_;
  KeyHandler handler_ = nullptr;
};

void JoinAtTheLastSceneOfTenMinutes(benchmark::State& state) {
  const bool as_the_render = state.range(0) != 0;
  testing::TempDir dir;
  testing::WriteLongDemo(dir.path());
  std::FILE* console = std::fopen("/dev/null", "w");
  double join_seconds = 0;
  for (auto _ : state) {
    EscapingHost real(console);
    bool joined = false;
    if (as_the_render) {
      JoinHostOptions options;
      options.real = &real;
      JoinHost join(std::move(options));
      SetSceneObserver(JoinAtScene(join, 41));
      benchmark::DoNotOptimize(RunShow(join, dir.path()));
      SetSceneObserver({});
      joined = join.joined();
      if (joined) join_seconds = TicksToSeconds(join.join_state().tick);
    } else {
      ShowJoin from;
      from.scene = 41;
      benchmark::DoNotOptimize(
          RunShowFrom(real, DemoFiles{dir.path(), nullptr}, from, nullptr, &joined));
    }
    if (!joined) state.SkipWithError("the show never reached scene 41");
  }
  std::fclose(console);
  if (as_the_render) state.counters["join_s"] = join_seconds;
}
BENCHMARK(JoinAtTheLastSceneOfTenMinutes)
    ->ArgName("song_heard_all_along")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
