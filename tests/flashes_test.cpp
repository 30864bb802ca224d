// The flash analyser and the gentle filter: streams of scan-outs made here (flashes of chosen
// sizes, rates and colours, made by the DAC or by the frame buffer) and a show of still,
// fade, cycle, wave and strobe scenes played on the virtual-time host.
#include "host/flashes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/sequencer.h"
#include "fixtures/demo.h"
#include "tool/flash_scan.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using Rgb = std::array<uint8_t, 3>;  // six bits each

constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kWhite = {63, 63, 63};
constexpr Rgb kGrey = {24, 24, 24};
constexpr Rgb kLighterGrey = {29, 29, 29};  // 0.05 above kGrey in luminance
constexpr Rgb kPaleGrey = {58, 58, 58};     // 0.83: white's darker partner, yet not dark
constexpr Rgb kRed = {37, 0, 0};            // saturated red of luminance 0.064

// A stream of `seconds` of scan-outs in which a square of `size` pixels at (40, 30) (the whole
// screen when 0) shows `on` for the first three scan-outs of every `period` and `off` for the
// rest, after `still` scan-outs of `off`. By the DAC, entry 1 changes; by the frame buffer,
// the square's pixels change between entries 1 (`on`) and 2 (`off`).
struct Flashing {
  int size = 0;
  int period = 14;
  Rgb on = kWhite;
  Rgb off = kBlack;
  bool by_dac = true;
  int still = 35;
  double seconds = 3;
  bool vary = false;       // each flash a white of its own, so that none repeats another
  bool starts_on = false;  // `on` before the flashing, not `off`
};

std::vector<Scanout> Stream(const Flashing& f) {
  Scanout base;
  base.dac.fill(0);
  for (std::size_t i = 0; i < 3; ++i) {
    base.dac[3 + i] = f.by_dac ? f.off[i] : f.on[i];
    base.dac[6 + i] = f.off[i];
    base.dac[9 + i] = kGrey[i];  // entry 3: the rest of the screen
  }
  const int w = f.size == 0 ? kScreenWidth : f.size;
  const int h = f.size == 0 ? kScreenHeight : f.size;
  const int x0 = f.size == 0 ? 0 : 40;
  const int y0 = f.size == 0 ? 0 : 30;
  base.video.fill(3);
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      base.video[static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)] =
          f.by_dac ? 1 : 2;
    }
  }
  std::vector<Scanout> stream;
  const auto count = static_cast<int>(f.seconds * kTicksPerSecond / kTicksPerScanout);
  for (int n = 0; n < count; ++n) {
    Scanout s = base;
    if (f.vary && !f.by_dac && n >= f.still) {  // entry 1 shows only while on
      const auto v = static_cast<uint8_t>(63 - (n - f.still) / f.period % 16);
      s.dac[3] = s.dac[4] = s.dac[5] = v;
    }
    if (n < f.still ? f.starts_on : (n - f.still) % f.period < 3) {
      if (f.by_dac) {
        for (std::size_t i = 0; i < 3; ++i) s.dac[3 + i] = f.on[i];
        if (f.vary) s.dac[3] = s.dac[4] = static_cast<uint8_t>(63 - (n - f.still) / f.period % 16);
      } else {
        for (uint8_t& index : s.video) index = index == 2 ? 1 : index;
      }
    }
    stream.push_back(s);
  }
  return stream;
}

int64_t TickOf(std::size_t n) {
  return static_cast<int64_t>(n) * kTicksPerScanout;
}

std::vector<FlashStretch> Analyse(const std::vector<Scanout>& stream) {
  FlashAnalyser analyser;
  for (std::size_t n = 0; n < stream.size(); ++n) analyser.Add(stream[n], TickOf(n));
  return analyser.Stretches();
}

struct FlashCase {
  std::string name;
  Flashing flashing;
  int general_peak;  // 0: no general hazard
  int red_peak;      // 0: no red hazard
};

class FlashCases : public ::testing::TestWithParam<FlashCase> {};
std::string CaseName(const ::testing::TestParamInfo<FlashCase>& c) {
  return c.param.name;
}

TEST_P(FlashCases, HazardOnlyWhereAreaRateAndChangeAllReachTheLine) {
  const FlashCase& c = GetParam();
  for (const bool by_dac : {true, false}) {
    SCOPED_TRACE(by_dac ? "by the DAC" : "by the frame buffer");
    Flashing f = c.flashing;
    f.by_dac = by_dac;
    const std::vector<FlashStretch> stretches = Analyse(Stream(f));
    if (c.general_peak == 0 && c.red_peak == 0) {
      EXPECT_TRUE(stretches.empty());
      continue;
    }
    ASSERT_EQ(stretches.size(), 1u);
    const FlashStretch& s = stretches[0];
    // From the first flash's first transition to the last one's second.
    const int flashes = (static_cast<int>(Stream(f).size()) - f.still + f.period - 4) / f.period;
    EXPECT_EQ(s.start_tick, TickOf(static_cast<std::size_t>(f.still)));
    EXPECT_EQ(s.end_tick, TickOf(static_cast<std::size_t>(f.still + (flashes - 1) * f.period + 3)));
    EXPECT_EQ(s.general_peak, c.general_peak);
    EXPECT_EQ(s.red_peak, c.red_peak);
    EXPECT_EQ(s.general_flashes, c.general_peak == 0 ? 0 : flashes);
    EXPECT_EQ(s.red_flashes, c.red_peak == 0 ? 0 : flashes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flashes, FlashCases,
    ::testing::Values(
        // Five flashes a second over the whole screen, then over areas either side of a quarter
        // of a 10-degree field (1,334 pixels): 32 x 32 and 48 x 48.
        FlashCase{"WholeScreen", {0, 14}, 5, 0}, FlashCase{"SquareOfThirtyTwo", {32, 14}, 0, 0},
        FlashCase{"SquareOfFortyEight", {48, 14}, 5, 0},
        // Four a second (the strobe's rate), and two.
        FlashCase{"FourASecond", {0, 18}, 4, 0}, FlashCase{"TwoASecond", {0, 35}, 0, 0},
        // Changes of luminance below 0.1, and between states both above 0.8.
        FlashCase{"SmallChange", {0, 14, kLighterGrey, kGrey}, 0, 0},
        FlashCase{"BothBright", {0, 14, kWhite, kPaleGrey}, 0, 0},
        // Saturated red on black: red flashes only, the luminance changing by 0.064.
        FlashCase{"SaturatedRed", {0, 14, kRed, kBlack}, 0, 5},
        // Red and white: both. Orange on black: general flashes, its red not saturated.
        FlashCase{"RedAndWhite", {0, 14, kWhite, {50, 0, 0}}, 5, 5},
        FlashCase{"Orange", {0, 14, {50, 30, 0}, kBlack}, 5, 0}),
    CaseName);

TEST(Flashes, DacBitsAboveTheLowSixCountForNothing) {
  std::vector<Scanout> stream = Stream({0, 14});
  const std::vector<FlashStretch> plain = Analyse(stream);
  for (Scanout& s : stream) {
    for (uint8_t& v : s.dac) v = static_cast<uint8_t>(v | 0xC0);
  }
  const std::vector<FlashStretch> marked = Analyse(stream);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].start_tick, plain[0].start_tick);
  EXPECT_EQ(marked[0].end_tick, plain[0].end_tick);
  EXPECT_EQ(marked[0].general_flashes, plain[0].general_flashes);
}

// Both halves of the screen show one strobe, five flashes a second, but one half was white
// before it and the other dark: the first pairs each white with the dark after it, the other
// each dark with the white after it, so a flash ends at every change. Each place still
// flashes five times a second, not ten.
TEST(Flashes, HalvesOutOfStepFlashAsOftenAsEachOne) {
  Flashing f;
  std::vector<Scanout> stream = Stream(f);
  for (int n = 0; n < f.still; ++n) {
    Scanout& s = stream[static_cast<std::size_t>(n)];
    std::fill(s.video.begin() + kScreenBytes / 2, s.video.end(), 4);
    for (std::size_t i = 0; i < 3; ++i) s.dac[12 + i] = 63;  // entry 4: white
  }
  const std::vector<FlashStretch> stretches = Analyse(stream);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_EQ(stretches[0].general_peak, 5);
}

// The filter on strobes of five flashes a second between stills: what it presents holds no
// hazard, everything but the flashing passes as it is, and once calmed a strobe of one white
// shows its picture without white, whichever state it began in.
struct StrobeCase {
  std::string name;
  Flashing flashing;
};

class GentleFilterCases : public ::testing::TestWithParam<StrobeCase> {};
std::string StrobeName(const ::testing::TestParamInfo<StrobeCase>& c) {
  return c.param.name;
}

TEST_P(GentleFilterCases, CalmsTheStrobeAndPassesTheRestAsItIs) {
  const Flashing& f = GetParam().flashing;
  std::vector<Scanout> stream = Stream(f);
  const std::size_t flashing_ends = stream.size();
  Flashing after = f;
  after.seconds = 2;
  after.still = 1000;  // no flashing: the still of `off`
  after.starts_on = false;
  for (const Scanout& s : Stream(after)) stream.push_back(s);
  ASSERT_EQ(Analyse(stream).size(), 1u);

  GentleFilter filter;
  FlashAnalyser shown;
  std::size_t held = 0;
  std::size_t late_whites = 0;  // shown after the flashing's first second
  for (std::size_t n = 0; n < stream.size(); ++n) {
    const Scanout& out = filter.Present(stream[n], TickOf(n));
    shown.Add(out, TickOf(n));
    const bool same = out.video == stream[n].video && out.dac == stream[n].dac;
    EXPECT_EQ(same, !filter.held()) << "scan-out " << n;
    if (!same) {
      ++held;
      EXPECT_GE(n, static_cast<std::size_t>(f.still)) << "scan-out " << n;
      EXPECT_LT(n, flashing_ends + 70) << "scan-out " << n;
    }
    const uint8_t shown_entry = out.video[kScreenBytes / 2];
    const bool white = out.dac[shown_entry * 3u + 2] >= 48;
    if (white && n > static_cast<std::size_t>(f.still) + 70 && n < flashing_ends) ++late_whites;
  }
  EXPECT_GT(held, 0u);
  EXPECT_TRUE(shown.Stretches().empty());
  // The still after the flashing is shown as it is, however long the filter held back.
  EXPECT_FALSE(filter.held());
  // Whites of their own are held back only as far as the limit needs.
  if (f.vary) {
    EXPECT_GT(late_whites, 0u);
  } else {
    EXPECT_EQ(late_whites, 0u);
  }
}

Flashing Strobe(bool by_dac, bool vary = false, bool starts_on = false, Rgb off = kBlack) {
  Flashing f;
  f.by_dac = by_dac;
  f.vary = vary;
  f.starts_on = starts_on;
  f.off = off;
  return f;
}

constexpr Rgb kPictureRed = {50, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Strobes, GentleFilterCases,
    ::testing::Values(StrobeCase{"ByTheDac", Strobe(true)},
                      StrobeCase{"ByTheFrameBuffer", Strobe(false)},
                      StrobeCase{"WhitesOfTheirOwnByTheDac", Strobe(true, true)},
                      StrobeCase{"WhitesOfTheirOwnByTheFrameBuffer", Strobe(false, true)},
                      StrobeCase{"StartingWhite", Strobe(true, false, true)},
                      // A saturated red picture: every flash is a red flash too.
                      StrobeCase{"OnRed", Strobe(true, false, false, kPictureRed)},
                      StrobeCase{"OnRedStartingWhite", Strobe(true, false, true, kPictureRed)},
                      StrobeCase{"OnRedStartingWhiteByTheFrameBuffer",
                                 Strobe(false, false, true, kPictureRed)}),
    StrobeName);

// A show: a still, a fade, a slow palette cycle, a wave, the strobe and a dark still.
enum : uint8_t { kStillScene = 1, kFadeScene, kCycleScene, kWaveScene, kStrobeScene, kDarkScene };

Bytes Picture(int kind) {
  std::vector<uint8_t> pixels(kScreenBytes);
  PcxPalette palette{};
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      uint8_t v = 0;
      switch (kind) {
        case 0: v = static_cast<uint8_t>((x * 255 / 319 + y / 4) & 255); break;  // a gradient
        case 1: v = static_cast<uint8_t>(1 + (x + y) % 255); break;              // the cycle's ramp
        case 2: v = ((x / 8 + y / 8) % 2) != 0 ? 200 : 30; break;                // a checkerboard
        default: v = 0; break;                                                   // dark
      }
      pixels[static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)] = v;
    }
  }
  for (int i = 0; i < 256; ++i) {
    const auto e = static_cast<std::size_t>(i) * 3;
    if (kind == 1) {
      // Luminance up and down once around the ring of 255 entries the cycle turns.
      const double t = std::abs((i - 1) / 127.0 - 1.0);
      palette[e] = palette[e + 1] = static_cast<uint8_t>(40 + 180 * t);
      palette[e + 2] = static_cast<uint8_t>(80 + 150 * t);
    } else if (kind == 2) {
      // Nearly black and white: under the wave, more than a quarter of a field brightens and
      // as much darkens at nearly every scan-out, never the same spots together.
      palette[e] = palette[e + 1] = palette[e + 2] = i >= 128 ? 230 : 20;
    } else if (kind == 3) {
      palette[e] = palette[e + 1] = palette[e + 2] = 8;
    } else {
      // Blues and greys up to mid brightness: no saturated red.
      palette[e] = static_cast<uint8_t>(i / 2);
      palette[e + 1] = static_cast<uint8_t>(i * 3 / 5);
      palette[e + 2] = static_cast<uint8_t>(60 + i * 3 / 4);
    }
  }
  return EncodePcx(pixels, palette);
}

struct SceneSpan {
  int64_t first = -1;
  int64_t last = -1;
};
uint8_t playing_scene = 0;
void NoteScene(const SequencerState& state) {
  playing_scene = state.scene_number;
}

TEST(Flashes, ShowHazardousOnlyInItsStrobeSceneAndCalmedByTheFilter) {
  testing::TempDir dir;
  // Speed 3 at tempo 125: a scene every 3.84 s.
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2, 3, 4, 5, 6}, 3, 125));
  const char* names[] = {"KUVA.PCX", "RAMPPI.PCX", "RUUDUT.PCX", "TUMMA.PCX"};
  for (int k = 0; k < 4; ++k) WriteBytes(dir / names[k], Picture(k));
  WriteBytes(dir / "SL.SEG", testing::SceneFileFromScript("music MUSA.S3M\n"
                                                          "picture KUVA.PCX still\n"
                                                          "picture KUVA.PCX fade\n"
                                                          "picture RAMPPI.PCX cycle\n"
                                                          "picture RUUDUT.PCX wave\n"
                                                          "picture KUVA.PCX strobe\n"
                                                          "picture TUMMA.PCX still\n"));

  FlashAnalyser analyser;
  GentleFilter filter;
  FlashAnalyser shown;
  std::array<SceneSpan, kDarkScene + 1> scenes{};
  std::vector<uint8_t> held_in;  // the scenes of the scan-outs the filter changed
  testing::ShowOptions options;
  options.on_scanout = [&](const VgaState& vga, int64_t tick) {
    SceneSpan& span = scenes[std::min<std::size_t>(playing_scene, kDarkScene)];
    if (span.first < 0) span.first = tick;
    span.last = tick;
    analyser.Add(vga.video.data(), vga.dac.data(), tick);
    const Scanout& out = filter.Present(vga.video.data(), vga.dac.data(), tick);
    shown.Add(out, tick);
    if (!std::equal(out.video.begin(), out.video.end(), vga.video.begin()) || out.dac != vga.dac) {
      held_in.push_back(playing_scene);
    }
  };
  SetSceneObserver(NoteScene);
  const testing::ShowRun run = testing::PlayDemo(dir.path(), options);
  SetSceneObserver(nullptr);
  ASSERT_EQ(run.status, 0);
  for (uint8_t scene = kStillScene; scene <= kDarkScene; ++scene) {
    ASSERT_GE(scenes[scene].first, 0) << "scene " << int{scene};
  }

  // The still, the fade, the cycle and the wave hold no hazard; the strobe does, from its
  // first scan-out to its last, at about four flashes a second.
  const std::vector<FlashStretch> stretches = analyser.Stretches();
  ASSERT_EQ(stretches.size(), 1u);
  const FlashStretch& s = stretches[0];
  const SceneSpan& strobe = scenes[kStrobeScene];
  EXPECT_LE(std::abs(s.start_tick - strobe.first), kTicksPerScanout);
  EXPECT_LE(std::abs(s.end_tick - strobe.last), kTicksPerScanout);
  EXPECT_GE(s.general_peak, 4);
  EXPECT_LE(s.general_peak, 5);
  const double seconds = static_cast<double>(strobe.last - strobe.first) / kTicksPerSecond;
  EXPECT_NEAR(s.general_flashes / seconds, 4.1, 0.3);
  EXPECT_EQ(s.red_peak, 0);

  // The look the player takes before the show, the song unmixed, finds the very same.
  const FlashScan look = ScanShowForFlashes(DemoFiles{dir.path(), nullptr}, 60.0);
  EXPECT_TRUE(look.complete);
  ASSERT_EQ(look.stretches.size(), 1u);
  EXPECT_EQ(look.stretches[0].start_tick, s.start_tick);
  EXPECT_EQ(look.stretches[0].end_tick, s.end_tick);
  EXPECT_EQ(look.stretches[0].general_flashes, s.general_flashes);

  // What the filter presents holds none, and it changed scan-outs of the strobe only.
  EXPECT_TRUE(shown.Stretches().empty());
  EXPECT_FALSE(held_in.empty());
  for (const uint8_t scene : held_in) EXPECT_EQ(scene, kStrobeScene);
}

}  // namespace
}  // namespace sav
