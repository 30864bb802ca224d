// The music's two costs: a status poll (made every frame and in tight wait loops) and
// rendering the module offline (how fast the virtual host gets through a show).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixtures/demo.h"
#include "host/dos_files.h"
#include "host/virtual_host.h"
#include "music/music.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

// The desktop path without a desktop: the audio thread is whoever calls Render, the listener
// has heard everything rendered, and SyncAudio and PollPause cost nothing.
class BenchHost final : public Host {
 public:
  void SetVideoMode(uint8_t, const VgaState&) override {}
  void WaitRetrace() override {}
  void Delay(unsigned) override {}
  void PollPause() override {}
  void SetKeyHandler(KeyHandler) override {}
  Console& GetConsole() override { return console_; }
  void OpenAudio(AudioSource& source) override { source_ = &source; }
  void SyncAudio() override {}
  int64_t AudibleFrames() override { return audible_.load(std::memory_order_acquire); }
  void CloseAudio() override { source_ = nullptr; }

  void Render(std::size_t frames, std::size_t piece) {
    scratch_.resize(piece * 2);
    for (std::size_t done = 0; done < frames; done += piece) {
      source_->RenderAudio(scratch_.data(), piece);
      audible_.fetch_add(static_cast<int64_t>(piece), std::memory_order_release);
    }
  }

 private:
  std::atomic<int64_t> audible_{0};
  AudioSource* source_ = nullptr;
  std::vector<int16_t> scratch_;
  Console console_{stdout, false};
};

// A four-channel song with a note on most rows, so the mixer has work to do.
S3mSong BenchSong() {
  S3mSong song = SimpleSong({0, 1, 2, 3});
  song.patterns.assign(4, BeatPattern(2));
  for (auto& p : song.patterns) {
    for (int row = 1; row < kS3mPatternRows; row += 2) {
      p.cells.push_back(NoteCell(row, 1 + row % 3, static_cast<uint8_t>(0x50 + row % 12), 1));
    }
  }
  return song;
}

struct MusicSetup {
  MusicSetup() {
    ResetMusic();
    WriteS3mFile(dir / "BENCH.S3M", BenchSong());
    SetDemoDirectory(dir.path());
  }
  ~MusicSetup() {
    ResetMusic();
    SetDemoDirectory(".");
  }
  void Start(Host& host) {
    SoundSetDefaults();
    SoundInit(host);
    StartMusic("BENCH.S3M");
  }
  void Stop() {
    StopMusic();
    SoundClose();
  }
  testing::TempDir dir;
};

void BM_QueryStatusDesktop(benchmark::State& state) {
  MusicSetup setup;
  BenchHost host;
  setup.Start(host);
  host.Render(kAudioRate, 88);
  for (auto _ : state) benchmark::DoNotOptimize(QueryStatus());
  setup.Stop();
}
BENCHMARK(BM_QueryStatusDesktop);

// The same poll while another thread renders and publishes as fast as it can: far more
// traffic than a real audio thread's one publish every 2 ms.
void BM_QueryStatusWhileRendering(benchmark::State& state) {
  MusicSetup setup;
  BenchHost host;
  setup.Start(host);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    while (!stop.load(std::memory_order_relaxed)) host.Render(88, 88);
  });
  for (auto _ : state) benchmark::DoNotOptimize(QueryStatus());
  stop = true;
  audio.join();
  setup.Stop();
}
BENCHMARK(BM_QueryStatusWhileRendering)->UseRealTime();

// Rendering alone, in the virtual host's 1,024-frame pieces.
void BM_RenderModule(benchmark::State& state) {
  MusicSetup setup;
  BenchHost host;
  setup.Start(host);
  constexpr std::size_t kFrames = kAudioRate;  // one second of music per iteration
  for (auto _ : state) host.Render(kFrames, 1024);
  state.counters["music_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  setup.Stop();
}
BENCHMARK(BM_RenderModule)->Unit(benchmark::kMillisecond);

// A show's way of getting through the music on the virtual host: a poll every virtual
// millisecond, each rendering up to the present.
void BM_VirtualTimePolling(benchmark::State& state) {
  MusicSetup setup;
  VirtualHost host(VirtualHostOptions{});
  setup.Start(host);
  for (auto _ : state) {
    const double until = host.seconds() + 1.0;  // one second of music per iteration
    while (host.seconds() < until) benchmark::DoNotOptimize(QueryStatus());
  }
  state.counters["music_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  setup.Stop();
}
BENCHMARK(BM_VirtualTimePolling)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sav

BENCHMARK_MAIN();
