// The keyboard handler, and ESC ending shows at the poll points and nowhere else.
#include "keyboard/keyboard.h"

#include <gtest/gtest.h>

#include "fixtures/demo.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::KeyAt;
using testing::PlayDemo;
using testing::ShowOptions;
using testing::ShowRun;
using testing::TempDir;
using writers::End;
using writers::Picture;

TEST(KeyboardHandler, OnlyEscRaisesTheAbortRequest) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool aborts;
  } cases[] = {
      {{0x01}, true},
      {{0x01, 0x81}, true},  // pressed and released: the request stays
      {{0x1E, 0x01}, true},  // ESC while A is held
      {{0x01, 0x1E}, true},  // another key while ESC is held
      {{0x81}, false},       // the break code alone
      {{0x1E, 0x9E, 0x39, 0xB9, 0x1C, 0x9C}, false},
      {{0xE0, 0x48, 0xE0, 0xC8}, false},              // an extended key
      {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, false},  // Pause
      {{0x3B, 0x57, 0xD7, 0xBB}, false},              // F1, F11
      {{0x7F, 0xFF, 0x80}, false},
  };
  for (const Case& c : cases) {
    ResetKeyboard();
    for (uint8_t b : c.bytes) KeyboardHandler(b);
    EXPECT_EQ(Keyboard.abort_requested.load(), c.aborts) << ::testing::PrintToString(c.bytes);
  }
}

TEST(KeyboardHandler, KeepsTheTableOfHeldKeys) {
  ResetKeyboard();
  KeyboardHandler(0x1E);
  KeyboardHandler(0x01);
  EXPECT_EQ(Keyboard.key_down[0x1E].load(), 1);
  EXPECT_EQ(Keyboard.key_down[0x01].load(), 1);
  KeyboardHandler(0x81);
  EXPECT_EQ(Keyboard.key_down[0x01].load(), 0);
  EXPECT_TRUE(Keyboard.abort_requested.load());
  Keyboard.key_down[0x60].store(1);
  Keyboard.key_down[0x61].store(1);
  KeyboardHandler(0xE0);  // prefixes clear entries 0x60 and 0x61, which nothing reads
  KeyboardHandler(0xE1);
  EXPECT_EQ(Keyboard.key_down[0x60].load(), 0);
  EXPECT_EQ(Keyboard.key_down[0x61].load(), 0);
}

// Speed 2 at tempo 250: a row every 20 ms, a pattern every 1.28 s.
struct AbortDemo {
  TempDir dir;
  explicit AbortDemo(uint8_t effect) {
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1, 2, 3}, 2, 250));
    std::vector<uint8_t> pixels(64000);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(1 + i % 200);
    PcxPalette palette;
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
    WriteBytes(dir / "KUVA.PCX", EncodePcx(pixels, palette));
    WriteBytes(dir / "SL.SEG",
               writers::SceneFileBytes("MUSA.S3M", {Picture("KUVA.PCX", effect), End()}));
  }
};

const std::string kAbortUtf8 = "Demo keskeytetty. \xc3\x84h.\n";

double Seconds(int64_t tick) {
  return static_cast<double>(tick) / kTicksPerSecond;
}

TEST(EscAbort, EndsTheShowAtTheNextPollPoint) {
  constexpr double kScanout = static_cast<double>(kTicksPerScanout) / kTicksPerSecond;
  struct Case {
    const char* what;
    uint8_t effect;
    double press;
    double ends;  // virtual time at which the show is over
  } cases[] = {
      // A still polls every millisecond.
      {"still", 0, 0.5004, 0.501},
      // A strobe polls once per flash cycle: a press and release in mid-flash waits for it.
      {"strobe", 1, 0.100, kScanout + 0.240},
      // A fade step polls after its 10 ms.
      {"fade step", 6, 0.3005, 0.310},
      // The row wait polls every millisecond.
      {"row wait", 6, 0.8004, 0.801},
      // A moving effect polls after each frame's retrace: the frame in progress is shown first.
      {"wave", 3, 0.5004, 36 * kScanout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AbortDemo demo(c.effect);
    ShowOptions options;
    options.keys = {KeyAt(0x01, c.press), KeyAt(0x81, c.press + 0.0003)};
    options.max_seconds = 30;
    ShowRun run = PlayDemo(demo.dir.path(), options);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.time_limit_reached);
    EXPECT_NEAR(Seconds(run.end_tick), c.ends, 0.0003);
    EXPECT_EQ(run.console, "Odota... laskee...\n" + kAbortUtf8);
  }
}

TEST(EscAbort, MessageIsWhiteOnBlackAndThenTheColoursAreReset) {
  AbortDemo demo(0);
  ShowOptions options;
  options.keys = {KeyAt(0x01, 0.2)};
  options.colour = true;
  ShowRun run = PlayDemo(demo.dir.path(), options);
  EXPECT_EQ(run.console, "Odota... laskee...\n\x1b[0;97;40mDemo keskeytetty. \xc3\x84h.\x1b[0m\n");
}

TEST(EscAbort, APressDuringStartUpActsAtTheFirstPass) {
  AbortDemo demo(0);
  ShowOptions options;
  options.keys = {KeyAt(0x01, 0), KeyAt(0x81, 0)};
  ShowRun run = PlayDemo(demo.dir.path(), options);
  EXPECT_EQ(run.end_tick, 0);
  EXPECT_EQ(run.scanouts, 0);
  EXPECT_EQ(run.console, "Odota... laskee...\n" + kAbortUtf8);
}

TEST(EscAbort, OtherKeysNeverEndTheShow) {
  AbortDemo demo(0);
  ShowOptions options;
  for (int b : {0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8, 0x81, 0x39, 0xB9}) {
    options.keys.push_back(KeyAt(static_cast<uint8_t>(b), 0.3));
  }
  ShowRun run = PlayDemo(demo.dir.path(), options);
  EXPECT_EQ(run.status, 0);
  EXPECT_NEAR(Seconds(run.end_tick), 1.28, 0.0025);
  EXPECT_NE(run.console.find("jotta sin"), std::string::npos);
}

TEST(EscAbort, RenderToolKeysEndTheShowAndTheDumpStopsThere) {
  AbortDemo demo(3);
  const std::string dump = (demo.dir / "out.vga").string();
  const std::string wav = (demo.dir / "out.wav").string();
  testing::ProgramRun run =
      testing::RunProgram({SAVILOMA_TOOL_PATH, "render", demo.dir.path().string(), "--vga-dump",
                           dump, "--audio", wav, "--keys", "0x01@0.5004,129@0.51"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Odota... laskee...\n" + kAbortUtf8);
  // The wave draws one frame per scan-out; the abort comes after the 36th.
  EXPECT_EQ(ReadBytes(dump).size(), 36u * (64000 + 768));
  // And the music stops there: a 44-byte header and floor(t x 44,100) frames of four bytes.
  const int64_t frames = 36 * kTicksPerScanout * kAudioRate / kTicksPerSecond;
  EXPECT_EQ(ReadBytes(wav).size(), 44u + 4u * static_cast<std::size_t>(frames));
}

TEST(EscAbort, TimeLimitEndsAShowAsEscWouldAndSaysSo) {
  AbortDemo demo(0);
  testing::ProgramRun run = testing::RunProgram(
      {SAVILOMA_TOOL_PATH, "render", demo.dir.path().string(), "--max-seconds", "0.25"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Odota... laskee...\n" + kAbortUtf8);
  EXPECT_NE(run.err.find("time limit"), std::string::npos);
}

}  // namespace
}  // namespace sav
