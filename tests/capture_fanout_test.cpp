// The capture fan-out on its own: what each sink receives, and in what order, when the show's
// thread hands over scan-outs and music faster than some of the sinks take them, so that the
// fan-out's blocks are reused while other sinks still lag behind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "output/capture/capture.h"

namespace sav {
namespace {

uint64_t Fnv(const uint8_t* bytes, std::size_t size, uint64_t hash = 14695981039346656037ull) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

uint64_t ScanoutHash(const uint8_t* video, const uint8_t* dac) {
  return Fnv(dac, 768, Fnv(video, kScreenBytes));
}

// What one sink was given, kept for the test to read once the fan-out has finished.
struct Received {
  std::vector<int64_t> ticks;
  std::vector<uint64_t> hashes;
  std::vector<std::size_t> samples_before;  // audio samples received before each scan-out
  std::vector<int16_t> audio;
  bool finished = false;
};

class RecordingSink final : public CaptureSink {
 public:
  // `lag_every`: every that many scan-outs the sink stops for a moment, as an encoder at a key
  // frame does, so that its lane fills while the others run ahead; 0 never.
  RecordingSink(Received* out, std::size_t lag_every) : out_(out), lag_every_(lag_every) {}

  bool Start(std::string*) override { return true; }
  void AddFrame(const CapturedFrame& frame) override {
    out_->ticks.push_back(frame.tick);
    out_->samples_before.push_back(out_->audio.size());
    if (lag_every_ > 0 && out_->ticks.size() % lag_every_ == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Read after the pause: a block reused too early would by now hold a later scan-out.
    out_->hashes.push_back(ScanoutHash(frame.scanout.video.data(), frame.scanout.dac.data()));
  }
  void AddAudio(std::span<const int16_t> interleaved) override {
    out_->audio.insert(out_->audio.end(), interleaved.begin(), interleaved.end());
  }
  bool Finish(const CaptureEnd&, std::string*) override {
    out_->finished = true;
    return true;
  }

 private:
  Received* out_;
  std::size_t lag_every_;
};

struct FanoutCase {
  const char* name;
  std::vector<std::size_t> lags;  // one sink for each, with its lag_every
};

void PrintTo(const FanoutCase& c, std::ostream* os) {
  *os << c.name;
}

class CaptureFanoutTest : public ::testing::TestWithParam<FanoutCase> {};

TEST_P(CaptureFanoutTest, EverySinkGetsEveryScanoutAndSampleInTheOrderTheShowMadeThem) {
  const FanoutCase& c = GetParam();
  std::vector<Received> received(c.lags.size());
  std::vector<std::unique_ptr<CaptureSink>> sinks;
  for (std::size_t i = 0; i < c.lags.size(); ++i) {
    sinks.push_back(std::make_unique<RecordingSink>(&received[i], c.lags[i]));
  }
  CaptureFanout fanout(std::move(sinks));
  ASSERT_TRUE(fanout.Start(nullptr));

  // Scan-outs that differ in every byte, with music between them in pieces of changing sizes,
  // and once a long stretch of music with no scan-out at all (as in text mode) and music after
  // the last scan-out.
  constexpr std::size_t kScanouts = 400;
  auto vga = std::make_unique<VgaState>();
  std::vector<int64_t> ticks;
  std::vector<uint64_t> hashes;
  std::vector<std::size_t> samples_before;
  std::vector<int16_t> audio;
  auto add_audio = [&](std::size_t frames) {
    std::vector<int16_t> piece(2 * frames);
    for (std::size_t i = 0; i < piece.size(); ++i) {
      piece[i] = static_cast<int16_t>((audio.size() + i) * 31);
    }
    fanout.AddAudio(piece.data(), frames);
    audio.insert(audio.end(), piece.begin(), piece.end());
  };
  for (std::size_t n = 0; n < kScanouts; ++n) {
    const std::size_t pieces = n == kScanouts / 2 ? 60 : n % 4;
    for (std::size_t p = 0; p < pieces; ++p) add_audio(1 + (n * 37 + p * 101) % 300);
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
      vga->video[i] = static_cast<uint8_t>(i * 7 + n * 13);
    }
    for (std::size_t i = 0; i < vga->dac.size(); ++i) vga->dac[i] = static_cast<uint8_t>(i + n);
    const auto tick = static_cast<int64_t>(1796 * (n + 1));
    fanout.AddFrame(*vga, tick);
    ticks.push_back(tick);
    hashes.push_back(ScanoutHash(vga->video.data(), vga->dac.data()));
    samples_before.push_back(audio.size());
  }
  add_audio(500);
  add_audio(7);
  std::vector<std::string> errors;
  ASSERT_TRUE(fanout.Finish(CaptureEnd{.end_tick = ticks.back() + 1796}, &errors));

  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE("sink " + std::to_string(i));
    const Received& r = received[i];
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.ticks, ticks);
    EXPECT_EQ(r.hashes, hashes);
    EXPECT_EQ(r.samples_before, samples_before);
    EXPECT_EQ(r.audio, audio);
  }
}

INSTANTIATE_TEST_SUITE_P(Sinks, CaptureFanoutTest,
                         ::testing::Values(FanoutCase{"OneThatKeepsUp", {0}},
                                           FanoutCase{"OneThatLags", {5}},
                                           FanoutCase{"LaggingAmongOthers", {0, 3, 0, 7}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace sav
