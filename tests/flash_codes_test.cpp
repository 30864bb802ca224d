// The flash analyser's fast scan against its portable one: the pixel codes of the byte tables
// for every pair of indices under palettes made to be hard (ties, 256 distinct values, the
// extremes, saturated reds), and the stretches and presented scan-outs of random streams and of
// a show of every effect, which must be the same by either scan.
#include "host/flash_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "fixtures/demo.h"
#include "host/flashes.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using Dac = std::array<uint8_t, 768>;

// Two DACs and the codes of entries that keep their index.
struct PaletteCase {
  std::string name;
  Dac from{};
  Dac to{};
  std::array<uint8_t, 256> entry_codes{};
};

Dac RandomDac(std::mt19937& random) {
  Dac dac{};
  for (uint8_t& v : dac) v = static_cast<uint8_t>(random() & 63u);
  return dac;
}

Dac DacOf(uint8_t (*colour)(std::size_t entry, std::size_t component)) {
  Dac dac{};
  for (std::size_t e = 0; e < 256; ++e) {
    for (std::size_t c = 0; c < 3; ++c) dac[e * 3 + c] = colour(e, c);
  }
  return dac;
}

std::vector<PaletteCase> PaletteCases() {
  std::mt19937 random(11);
  std::vector<PaletteCase> cases;
  auto add = [&](const std::string& name, const Dac& from, const Dac& to, bool codes) {
    PaletteCase c{name, from, to, {}};
    if (codes) {
      for (uint8_t& code : c.entry_codes) code = static_cast<uint8_t>(random() & 15u);
    }
    cases.push_back(c);
  };
  const Dac random_dac = RandomDac(random);
  add("RandomDacs", random_dac, RandomDac(random), true);
  add("OneDac", random_dac, random_dac, false);
  // 256 distinct luminances (every rank taken): green in steps, red between.
  const Dac distinct = DacOf([](std::size_t e, std::size_t c) {
    return static_cast<uint8_t>(c == 1 ? e >> 2 : c == 0 ? (e & 3u) * 2 : 0);
  });
  add("DistinctLuminances", distinct, distinct, false);
  add("DistinctToRandom", distinct, RandomDac(random), true);
  add("RandomToDistinct", RandomDac(random), distinct, true);
  // Four colours, each many times: ties everywhere.
  const Dac four = DacOf([](std::size_t e, std::size_t c) {
    constexpr uint8_t kColours[4][3] = {{0, 0, 0}, {63, 63, 63}, {40, 0, 0}, {24, 24, 24}};
    return kColours[e % 4][c];
  });
  add("FourColours", four, four, false);
  add("FourColoursShuffled", four, DacOf([](std::size_t e, std::size_t c) {
        constexpr uint8_t kColours[4][3] = {{63, 63, 63}, {40, 0, 0}, {24, 24, 24}, {0, 0, 0}};
        return kColours[e % 4][c];
      }),
      true);
  const Dac black = DacOf([](std::size_t, std::size_t) { return uint8_t{0}; });
  const Dac white = DacOf([](std::size_t, std::size_t) { return uint8_t{63}; });
  add("BlackToWhite", black, white, true);
  add("WhiteToBlack", white, black, true);
  add("AllBlack", black, black, false);
  // Reds of every level, saturated and not, and their greys.
  const Dac reds = DacOf([](std::size_t e, std::size_t c) {
    const auto level = static_cast<uint8_t>(e & 63u);
    switch (e >> 6) {
      case 0: return c == 0 ? level : uint8_t{0};
      case 1: return c == 0 ? level : static_cast<uint8_t>(level / 4);
      case 2: return c == 0 ? uint8_t{63} : level;
      default: return level;
    }
  });
  add("Reds", reds, reds, false);
  add("RedsToRandom", reds, RandomDac(random), true);
  add("RandomToReds", RandomDac(random), reds, true);
  return cases;
}

class PixelCodeCases : public ::testing::TestWithParam<PaletteCase> {};
std::string PaletteName(const ::testing::TestParamInfo<PaletteCase>& c) {
  return c.param.name;
}

TEST_P(PixelCodeCases, TablesGiveTheStepCodeOfEveryPairOfIndices) {
  const PaletteCase& c = GetParam();
  std::array<flash::Sample, 256> from{};
  std::array<flash::Sample, 256> to{};
  for (std::size_t e = 0; e < 256; ++e) {
    from[e] = flash::SampleOf(c.from.data() + e * 3);
    to[e] = flash::SampleOf(c.to.data() + e * 3);
  }
  flash::CodeTables tables;
  flash::BuildCodeTables(from, to, c.entry_codes, &tables);
  std::vector<uint8_t> was(65536);
  std::vector<uint8_t> now(65536);
  for (std::size_t i = 0; i < was.size(); ++i) {
    was[i] = static_cast<uint8_t>(i >> 8);
    now[i] = static_cast<uint8_t>(i & 255u);
  }
  std::vector<uint8_t> codes(65536);
  flash::PixelCodes(tables, was.data(), now.data(), codes.size(), codes.data());
  int wrong = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const uint8_t w = was[i];
    const uint8_t n = now[i];
    const uint8_t expected = w == n ? c.entry_codes[n] : flash::StepCode(from[w], to[n]);
    if (codes[i] != expected && ++wrong <= 5) {
      ADD_FAILURE() << "from " << int{w} << " to " << int{n} << ": " << int{codes[i]} << ", not "
                    << int{expected};
    }
  }
  EXPECT_EQ(wrong, 0);
  // A run that starts anywhere and is no whole number of vectors.
  std::vector<uint8_t> part(200);
  flash::PixelCodes(tables, was.data() + 7, now.data() + 7, part.size(), part.data());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), codes.begin() + 7));
}

INSTANTIATE_TEST_SUITE_P(Palettes, PixelCodeCases, ::testing::ValuesIn(PaletteCases()),
                         PaletteName);

// An analyser and a filter for each scan, fed the same scan-outs; what they find and present
// must be the same.
class BothScans {
 public:
  ~BothScans() { flash::UsePortableScan(false); }
  void Add(const uint8_t* video, const uint8_t* dac, int64_t tick) {
    for (std::size_t k = 0; k < 2; ++k) {
      flash::UsePortableScan(k == 1);
      analysers_[k].Add(video, dac, tick);
      const Scanout& out = filters_[k].Present(video, dac, tick);
      shown_[k] = out;
      held_[k] = filters_[k].held();
    }
    flash::UsePortableScan(false);
    if (shown_[0].video != shown_[1].video || shown_[0].dac != shown_[1].dac ||
        held_[0] != held_[1]) {
      if (++differing_ <= 3) ADD_FAILURE() << "presented differently at tick " << tick;
    }
    held_count_ += held_[0] ? 1 : 0;
  }
  void ExpectSameStretches() const {
    EXPECT_EQ(differing_, 0);
    const std::vector<FlashStretch> fast = analysers_[0].Stretches();
    const std::vector<FlashStretch> portable = analysers_[1].Stretches();
    ASSERT_EQ(fast.size(), portable.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      SCOPED_TRACE("stretch " + std::to_string(i));
      EXPECT_EQ(fast[i].start_tick, portable[i].start_tick);
      EXPECT_EQ(fast[i].end_tick, portable[i].end_tick);
      EXPECT_EQ(fast[i].general_peak, portable[i].general_peak);
      EXPECT_EQ(fast[i].red_peak, portable[i].red_peak);
      EXPECT_EQ(fast[i].general_flashes, portable[i].general_flashes);
      EXPECT_EQ(fast[i].red_flashes, portable[i].red_flashes);
    }
  }
  std::size_t stretches() const { return analysers_[0].Stretches().size(); }
  int held_count() const { return held_count_; }

 private:
  std::array<FlashAnalyser, 2> analysers_;  // fast, portable
  std::array<GentleFilter, 2> filters_;
  std::array<Scanout, 2> shown_;
  std::array<bool, 2> held_{};
  int differing_ = 0;
  int held_count_ = 0;
};

// Random scan-outs: a block of the frame buffer redrawn, shifted or flipped between two
// entries, some DAC entries or all changed, both or neither.
TEST(FastScan, RandomStreamsAsThePortableScan) {
  std::mt19937 random(5);
  BothScans scans;
  Scanout s;
  for (uint8_t& v : s.video) v = static_cast<uint8_t>(random() & 255u);
  s.dac = RandomDac(random);
  for (int n = 0; n < 700; ++n) {
    const uint32_t what = random() % 8;
    if (what == 0 || what == 1 || what == 5) {  // a block redrawn, shifted or flipped
      const std::size_t x0 = random() % kScreenWidth;
      const std::size_t y0 = random() % kScreenHeight;
      const std::size_t w = 1 + random() % (kScreenWidth - x0);
      const std::size_t h = 1 + random() % (kScreenHeight - y0);
      const auto a = static_cast<uint8_t>(random());
      const auto b = static_cast<uint8_t>(random());
      for (std::size_t y = y0; y < y0 + h; ++y) {
        for (std::size_t x = x0; x < x0 + w; ++x) {
          uint8_t& v = s.video[y * kScreenWidth + x];
          v = what == 0   ? static_cast<uint8_t>(random() % 4 == 0 ? random() : v)
              : what == 1 ? s.video[y * kScreenWidth + (x + 1) % kScreenWidth]
                          : (v == a ? b : a);
        }
      }
    }
    if (what == 2 || what == 5) {  // a few entries
      for (int k = 0; k < 8; ++k) s.dac[random() % 768] = static_cast<uint8_t>(random() & 63u);
    }
    if (what == 3) s.dac = RandomDac(random);
    if (what == 4) {  // a strobe of the whole DAC
      const uint8_t v = n % 4 < 2 ? 63 : 0;
      for (std::size_t e = 0; e < 128; ++e) s.dac[e * 3] = s.dac[e * 3 + 1] = s.dac[e * 3 + 2] = v;
    }
    scans.Add(s.video.data(), s.dac.data(), static_cast<int64_t>(n) * kTicksPerScanout);
  }
  scans.ExpectSameStretches();
}

// Fields of the screen that each turn between black and white after waits of 1 to 75
// scan-outs, by the frame buffer or the DAC: flashes of every length up to a second and past
// it, closing openings of every age.
TEST(FastScan, TogglesOfEveryLengthAsThePortableScan) {
  std::mt19937 random(9);
  BothScans scans;
  Scanout s;
  constexpr std::size_t kFields = 8;  // 80 x 100 pixels each
  for (std::size_t y = 0; y < kScreenHeight; ++y) {
    for (std::size_t x = 0; x < kScreenWidth; ++x) {
      s.video[y * kScreenWidth + x] = static_cast<uint8_t>(2 * (y / 100 * 4 + x / 80));
    }
  }
  for (std::size_t e = 0; e < 2 * kFields; e += 2) {
    for (std::size_t c = 0; c < 3; ++c) s.dac[(e + 1) * 3 + c] = 63;  // odd entries white
  }
  std::array<int, kFields> wait{};
  for (int n = 0; n < 2100; ++n) {
    for (std::size_t f = 0; f < kFields; ++f) {
      if (--wait[f] > 0) continue;
      wait[f] = 1 + static_cast<int>(random() % 75);
      if (f % 2 == 0) {  // by the frame buffer: the field's pixels to the other entry
        for (std::size_t y = f / 4 * 100; y < f / 4 * 100 + 100; ++y) {
          for (std::size_t x = f % 4 * 80; x < f % 4 * 80 + 80; ++x)
            s.video[y * kScreenWidth + x] ^= 1;
        }
      } else {  // by the DAC: the field's entry to the other colour
        for (std::size_t c = 0; c < 3; ++c) s.dac[2 * f * 3 + c] ^= 63;
      }
    }
    scans.Add(s.video.data(), s.dac.data(), static_cast<int64_t>(n) * kTicksPerScanout);
  }
  scans.ExpectSameStretches();
  EXPECT_GE(scans.stretches(), 1u);
}

// A show of every effect on pictures smooth and hard-edged, with saturated reds in their
// palettes.
TEST(FastScan, ShowOfEveryEffectAsThePortableScan) {
  testing::TempDir dir;
  std::vector<uint8_t> orders;
  for (int i = 0; i <= kEffectCount; ++i) orders.push_back(static_cast<uint8_t>(i % 4));
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong(orders, 3, 125));
  std::string script = "music MUSA.S3M\n";
  for (int k = 0; k < 3; ++k) {
    WriteBytes(dir / ("KUVA" + std::to_string(k) + ".PCX"), testing::PatternPicture(k));
  }
  for (int e = 0; e < kEffectCount; ++e) {
    script += "picture KUVA" + std::to_string(e % 3) + ".PCX " +
              kEffectNames[static_cast<std::size_t>(e)] + "\n";
  }
  WriteBytes(dir / "SL.SEG", testing::SceneFileFromScript(script));
  BothScans scans;
  testing::ShowOptions options;
  options.on_scanout = [&](const VgaState& vga, int64_t tick) {
    scans.Add(vga.video.data(), vga.dac.data(), tick);
  };
  ASSERT_EQ(testing::PlayDemo(dir.path(), options).status, 0);
  scans.ExpectSameStretches();
  // The strobe is found and calmed, so both scans had something to agree on.
  EXPECT_GE(scans.stretches(), 1u);
  EXPECT_GT(scans.held_count(), 0);
}

}  // namespace
}  // namespace sav
