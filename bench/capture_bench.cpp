// The sharp scaler is on the path of every frame of a scaled video: these measure one scan-out
// scaled to the sizes a render uses (the exact 5x6 enlargement and the sharing size, in RGB and
// as 4:2:0 planes), the floor for keeping up with encoders that run several times faster than
// the show. The fan-out is on the path of every scan-out of every render: what handing one to
// the sinks costs the show's own thread, with sinks that keep up easily.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "output/capture/capture.h"
#include "output/capture/sharp_scaler.h"
#include "output/capture/sinks.h"

namespace sav {
namespace {

using Lut = std::array<std::array<uint8_t, 256>, 4>;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> indices(kScreenBytes);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    indices[i] = static_cast<uint8_t>((i % 320) / 3 + (i / 320) * 7);
  }
  return indices;
}

Lut Ramp() {
  Lut lut{};
  for (int c = 0; c < 4; ++c) {
    for (int v = 0; v < 256; ++v) lut[c][v] = static_cast<uint8_t>(v * (c + 1));
  }
  return lut;
}

void BM_ScaleRgb(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  SharpScaler scaler(w, h, 4);
  std::vector<uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  const PlaneOut planes[4] = {{out.data(), 4, w * 4},
                              {out.data() + 1, 4, w * 4},
                              {out.data() + 2, 4, w * 4},
                              {out.data() + 3, 4, w * 4}};
  const auto picture = Picture();
  const Lut lut = Ramp();
  for (auto _ : state) {
    scaler.Scale(picture.data(), lut, planes);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ScaleRgb)->Args({1600, 1200})->Args({1440, 1080});

void BM_ScaleYuv420(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  SharpScaler luma(w, h, 1);
  SharpScaler chroma(w / 2, h / 2, 2);
  std::vector<uint8_t> y(static_cast<std::size_t>(w) * h);
  std::vector<uint8_t> uv(static_cast<std::size_t>(w) * h / 2);
  const PlaneOut y_plane{y.data(), 1, w};
  const PlaneOut uv_planes[2] = {{uv.data(), 1, w / 2}, {uv.data() + w / 2 * h / 2, 1, w / 2}};
  const auto picture = Picture();
  const Lut lut = Ramp();
  for (auto _ : state) {
    luma.Scale(picture.data(), lut, &y_plane);
    chroma.Scale(picture.data(), lut, uv_planes);
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(uv.data());
  }
}
BENCHMARK(BM_ScaleYuv420)->Args({1440, 1080})->Args({640, 480});

// A sink that takes every item and does nothing with it: what is left is the fan-out's own work.
class IdleSink final : public CaptureSink {
 public:
  bool Start(std::string*) override { return true; }
  void AddFrame(const CapturedFrame& frame) override { benchmark::DoNotOptimize(frame.tick); }
  void AddAudio(std::span<const int16_t> interleaved) override {
    benchmark::DoNotOptimize(interleaved.data());
  }
  bool Finish(const CaptureEnd&, std::string*) override { return true; }
};

// One scan-out and the music played before it (630 sample frames, in the pieces the show renders
// them in), as the show hands them over. Argument: the number of idle sinks, or 0 for the VGA
// dump written to /dev/null alone.
void BM_FanoutScanout(benchmark::State& state) {
  std::vector<std::unique_ptr<CaptureSink>> sinks;
  if (state.range(0) == 0) sinks.push_back(MakeVgaDumpSink("/dev/null"));
  for (int64_t i = 0; i < state.range(0); ++i) sinks.push_back(std::make_unique<IdleSink>());
  CaptureFanout fanout(std::move(sinks));
  if (!fanout.Start(nullptr)) {
    state.SkipWithError("the sinks did not start");
    return;
  }
  auto vga = std::make_unique<VgaState>();
  const auto picture = Picture();
  std::copy(picture.begin(), picture.end(), vga->video.begin());
  constexpr std::size_t kPiece = 105;  // sample frames
  constexpr std::size_t kPieces = 6;
  const std::vector<int16_t> music(2 * kPiece * kPieces, 1000);
  int64_t tick = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPieces; ++i)
      fanout.AddAudio(music.data() + 2 * kPiece * i, kPiece);
    tick += 1796;
    fanout.AddFrame(*vga, tick);
  }
  fanout.Finish(CaptureEnd{.end_tick = tick}, nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FanoutScanout)->Arg(0)->Arg(1)->Arg(3)->UseRealTime();

}  // namespace
}  // namespace sav

BENCHMARK_MAIN();
