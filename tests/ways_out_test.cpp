// Every way out of a show releases what the show took exactly once: the audio device, the
// keyboard and the display.
#include <gtest/gtest.h>

#include "driver/main.h"
#include "fixtures/demo.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::TempDir;
using writers::End;
using writers::Picture;

VirtualHostOptions Options(std::FILE* console, std::vector<ScriptedKey> keys) {
  VirtualHostOptions options;
  options.console_out = console;
  options.keys = std::move(keys);
  return options;
}

// The virtual-time host, counting what the show asks of it.
class CountingHost final : public Host {
 public:
  // The keys are copied into the inner host's options, so one case's list can be reused. The
  // console file stays open in the caller, which reads the text back after the show.
  CountingHost(std::FILE* console, std::vector<ScriptedKey> keys)
      : inner_(Options(console, keys)) {}
  // Any mode other than 0x13 counts as a text mode. The call is then passed on, so the show runs
  // as it would on the inner host.
  void SetVideoMode(uint8_t mode, const VgaState& vga) override {
    (mode == 0x13 ? graphics_modes : text_modes)++;
    inner_.SetVideoMode(mode, vga);
  }
  void WaitRetrace() override { inner_.WaitRetrace(); }
  void Delay(unsigned ms) override { inner_.Delay(ms); }
  void PollPause() override { inner_.PollPause(); }
  // A null handler is how the show gives the keyboard back, so it counts as a removal.
  void SetKeyHandler(KeyHandler handler) override {
    (handler != nullptr ? handlers_installed : handlers_removed)++;
    inner_.SetKeyHandler(handler);
  }
  Console& GetConsole() override { return inner_.GetConsole(); }
  void OpenAudio(AudioSource& source) override {
    ++audio_opened;
    inner_.OpenAudio(source);
  }
  void SyncAudio() override { inner_.SyncAudio(); }
  int64_t AudibleFrames() override { return inner_.AudibleFrames(); }
  // The inner device is closed before the throw, so a failed close still counts as one and leaves
  // the virtual host closed.
  void CloseAudio() override {
    ++audio_closed;
    inner_.CloseAudio();
    if (fail_close) throw HostFailure{"the device would not close"};
  }

  bool fail_close = false;

  // Taking and releasing are counted apart: a second release shows as 2, where a single balance
  // could hide it behind a second take.
  int graphics_modes = 0, text_modes = 0;
  int handlers_installed = 0, handlers_removed = 0;
  int audio_opened = 0, audio_closed = 0;

 private:
  VirtualHost inner_;
};

TEST(WaysOut, EachReleasesWhatTheShowTookExactlyOnce) {
  struct Case {
    const char* way;
    std::vector<uint8_t> module;  // empty: no module file
    std::string picture;
    // Scan code 0x01 is ESC; with no keys the show runs until its scenes end or something fails.
    std::vector<ScriptedKey> keys;
    int status;
  } cases[] = {
      {"normal end", WriteS3m(SimpleSong({0, 1}, 2, 250)), "KUVA.PCX", {}, 0},
      {"ESC", WriteS3m(SimpleSong({0, 1}, 2, 250)), "KUVA.PCX", {testing::KeyAt(0x01, 0.3)}, 0},
      {"run-time error", WriteS3m(SimpleSong({0, 1}, 2, 250)), "PUUTTUU.PCX", {}, 2},
      {"sound-system error", {}, "KUVA.PCX", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    TempDir dir;
    // SL.SEG names MUSA.S3M in every case, so leaving the file out is what makes the sound system
    // fail.
    if (!c.module.empty()) WriteBytes(dir / "MUSA.S3M", c.module);
    PcxPalette palette{};
    // 64000 bytes are 320x200 pixels, all of colour 1. KUVA.PCX is there in every case; the
    // run-time error comes from a scene naming PUUTTUU.PCX, which is never written.
    WriteBytes(dir / "KUVA.PCX", EncodePcx(std::vector<uint8_t>(64000, 1), palette));
    WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", {Picture(c.picture, 0), End()}));

    testing::ConsoleCapture console;
    CountingHost host(console.file(), c.keys);
    EXPECT_EQ(RunShow(host, dir.path()), c.status);

    EXPECT_EQ(host.graphics_modes, 1);
    EXPECT_EQ(host.text_modes, 1);
    EXPECT_EQ(host.handlers_installed, 1);
    EXPECT_EQ(host.handlers_removed, 1);
    // This holds for the missing module too: the device is already open when the load fails, so it
    // must still be closed.
    EXPECT_EQ(host.audio_opened, 1);
    EXPECT_EQ(host.audio_closed, 1);
  }
}

TEST(WaysOut, AFailedCloseOfTheSoundSystemIsTheFatalLineInsteadOfTheEnding) {
  struct Case {
    const char* way;
    std::vector<ScriptedKey> keys;
  } cases[] = {{"normal end", {}}, {"ESC", {testing::KeyAt(0x01, 0.3)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    TempDir dir;
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
    // An empty scene needs no picture file, which leaves the close as the only thing that fails.
    WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", {writers::Empty(), End()}));
    testing::ConsoleCapture console;
    CountingHost host(console.file(), c.keys);
    host.fail_close = true;
    EXPECT_EQ(RunShow(host, dir.path()), 1);
    // The whole console text is compared, so an ending printed before or after the fatal line
    // would fail here.
    EXPECT_EQ(console.Text(),
              "Odota... laskee...\nFATAL MIDAS uninitialization failure: the device would "
              "not close\n");
    // The throw from CloseAudio must not skip giving the keyboard back.
    EXPECT_EQ(host.handlers_removed, 1);
  }
}

}  // namespace
}  // namespace sav
