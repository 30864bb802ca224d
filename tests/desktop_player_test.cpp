// The player as people start it, on a private X server: a demo by path or zip, the usage
// errors, and the DOS screen in its window: what went wrong, and the credits held until a key
// or a click.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/demo.h"
#include "fixtures/text_window.h"
#include "fixtures/xvfb.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::ChildProgram;
using testing::ProgramRun;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// The first line of `text`, without its end.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

class DesktopStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    display_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(display_, nullptr);
    // The window comes and goes while it is looked for and read.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::unique_ptr<ChildProgram> StartPlayer(const std::vector<std::string>& args,
                                            const fs::path& working_dir) {
    std::vector<std::string> argv = {SAVILOMA_PLAYER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProgram>(
        argv, working_dir,
        std::vector<std::string>{"DISPLAY=" + server_.display(), "SDL_AUDIODRIVER=dummy",
                                 "SAVILOMA_FULLSCREEN=0"});
  }

  // The player's window as 0xRRGGBB pixels, read from the X server; nothing while it is not
  // there or not mapped.
  struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    testing::WindowPixel pixel() const {
      return [this](int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; };
    }
  };
  std::optional<Shot> ShootWindow() {
    Window root = DefaultRootWindow(display_);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Shot> shot;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return shot;
    for (unsigned i = 0; i < count && !shot; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) == 0 || name == nullptr) continue;
      const bool ours = std::string(name) == "Saviloma";
      XFree(name);
      XWindowAttributes a{};
      if (!ours || XGetWindowAttributes(display_, children[i], &a) == 0 ||
          a.map_state != IsViewable) {
        continue;
      }
      XImage* image = XGetImage(display_, children[i], 0, 0, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
      if (image == nullptr) continue;
      Shot s;
      s.width = a.width;
      s.height = a.height;
      s.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
      for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
          s.pixels[static_cast<std::size_t>(y) * a.width + x] =
              static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
        }
      }
      XDestroyImage(image);
      shot = std::move(s);
    }
    if (children != nullptr) XFree(children);
    return shot;
  }

  // Waits until the window, at least `min_width` wide, shows `rows` glyph for glyph, or the
  // player has ended (its run in `ended`). Returns the cells wrong in the last look.
  int WaitForText(ChildProgram& player, const std::vector<testing::TextRow>& rows,
                  std::optional<ProgramRun>& ended, int min_width = 0) {
    int wrong = -1;
    const auto deadline = Clock::now() + std::chrono::seconds{30};  // a bound, not a pace
    while (Clock::now() < deadline) {
      const std::optional<Shot> shot = ShootWindow();
      if (shot && shot->width >= min_width) {
        wrong = testing::TextMismatches(shot->width, shot->height, shot->pixel(), rows);
        if (wrong == 0) return 0;
      }
      ended = player.Wait(0.05);
      if (ended) break;
    }
    return wrong;
  }

  testing::XvfbServer server_;
  Display* display_ = nullptr;
  TempDir dir_;
};

TEST_F(DesktopStart, TheDemoIsADirectoryOrAZipAndEveryOtherStartSaysWhatIsWrong) {
  const fs::path demo = dir_ / "demo";
  testing::WriteStillDemo(demo, 2, 250);
  testing::ZipDirectory(demo, dir_ / "demo.zip");
  testing::ZipDirectory(demo, dir_ / "folder.zip", "SAVILOMA");
  WriteBytes(dir_ / "notes.txt", {'n', 'o', 't', 'e', 's', '\n'});
  fs::create_directories(dir_ / "empty");
  const std::string wait = "Odota... laskee...";
  const std::string usage_hint = " (saviloma --help lists the options)";
  const struct {
    const char* what;
    std::vector<std::string> args;
    fs::path cwd;
    int status;
    std::string out;  // the first line of each; the other streams are empty
    std::string err;
  } cases[] = {
      {"a directory", {"--no-wait", demo.string()}, dir_.path(), 0, wait, ""},
      {"a zip", {(dir_ / "demo.zip").string(), "--no-wait"}, dir_.path(), 0, wait, ""},
      {"a zip of one folder", {"--no-wait", "folder.zip"}, dir_.path(), 0, wait, ""},
      {"nothing: the current directory", {"--no-wait"}, demo, 0, wait, ""},
      {"a directory without a scene file",
       {"--no-wait", "empty"},
       dir_.path(),
       1,
       FirstLine(testing::kSceneFileMissingUtf8),
       ""},
      {"--help", {"--help"}, dir_.path(), 0, "Usage: saviloma [OPTIONS] [DEMO]", ""},
      {"--version", {"--version"}, dir_.path(), 0, "saviloma ", ""},
      {"an unknown option",
       {"--bogus", "demo"},
       dir_.path(),
       2,
       "",
       "saviloma: unknown option '--bogus'" + usage_hint},
      {"a bad --render",
       {"--render", "fast", "demo"},
       dir_.path(),
       2,
       "",
       "saviloma: --render takes auto, software or accelerated, not 'fast'" + usage_hint},
      {"two demos",
       {"demo", "demo.zip"},
       dir_.path(),
       2,
       "",
       "saviloma: more than one demo given" + usage_hint},
      {"a missing path",
       {"missing"},
       dir_.path(),
       1,
       "",
       "saviloma: missing: No such file or directory"},
      {"a file that is not a zip",
       {"notes.txt"},
       dir_.path(),
       1,
       "",
       "saviloma: notes.txt: not a zip file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto player = StartPlayer(c.args, c.cwd);
    const std::optional<ProgramRun> run = player->Wait(60);
    ASSERT_TRUE(run.has_value()) << "still running";
    EXPECT_EQ(run->status, c.status);
    EXPECT_EQ(FirstLine(run->out).substr(0, c.out.size()), c.out) << run->out;
    EXPECT_EQ(c.out.empty(), run->out.empty()) << run->out;
    EXPECT_EQ(run->err, c.err.empty() ? "" : c.err + "\n");
    if (c.status == 0 && c.out == wait) {
      EXPECT_NE(run->out.find("jotta sin"), std::string::npos) << "no credits: " << run->out;
    }
  }
}

// After the credits the window holds them, as DOS left them on the screen, until a key: it is
// still there, redrawn, when the window changes size.
TEST_F(DesktopStart, TheWindowHoldsTheCreditsUntilAKey) {
  testing::WriteStillDemo(dir_.path(), 2, 250);
  auto player = StartPlayer({}, dir_.path());
  std::optional<ProgramRun> ended;
  ASSERT_EQ(WaitForText(*player, testing::kCreditRows, ended), 0)
      << (ended ? "the player ended: " + ended->out : "the credits are not in the window");
  ASSERT_EQ(std::system(("DISPLAY=" + server_.display() +
                         " xdotool search --name '^Saviloma$' windowsize 800 600")
                            .c_str()),
            0);
  ASSERT_EQ(WaitForText(*player, testing::kCreditRows, ended, 800), 0)
      << (ended ? "the player ended: " + ended->out : "the credits are not redrawn");
  ASSERT_FALSE(player->Wait(0.01).has_value()) << "the player did not wait";
  // The pointer rests over the window, which has the focus.
  std::optional<ProgramRun> run;
  for (int attempt = 0; attempt < 40 && !run; ++attempt) {
    ASSERT_EQ(std::system(("DISPLAY=" + server_.display() + " xdotool key space").c_str()), 0);
    run = player->Wait(0.5);
  }
  ASSERT_TRUE(run.has_value()) << "a key did not end the wait";
  EXPECT_EQ(run->status, 0);
  EXPECT_NE(run->out.find("jotta sin"), std::string::npos);
}

// --from-scene: the show runs in virtual time to the scene and plays on from there, so the
// window's first picture is that scene's.
TEST_F(DesktopStart, FromSceneShowsThatScenesPictureFirst) {
  // Six still scenes of about 5 s each, every picture one colour of its own.
  const auto colour = [](int k) {
    return uint32_t{static_cast<uint8_t>(40 * k)} << 16 |
           uint32_t{static_cast<uint8_t>(250 - 40 * k)} << 8 | 0x80u;
  };
  std::vector<writers::SceneRecord> scenes;
  for (int k = 1; k <= 6; ++k) {
    PcxPalette palette{};
    palette[3] = static_cast<uint8_t>(colour(k) >> 16);
    palette[4] = static_cast<uint8_t>(colour(k) >> 8);
    palette[5] = static_cast<uint8_t>(colour(k));
    const std::string name = "KUVA" + std::to_string(k) + ".PCX";
    WriteBytes(dir_ / name, EncodePcx(std::vector<uint8_t>(kScreenBytes, 1), palette));
    scenes.push_back(writers::Picture(name, 0));
  }
  scenes.push_back(writers::End());
  WriteS3mFile(dir_ / "MUSA.S3M", SimpleSong({0, 1, 2, 3, 4, 5, 6, 7}, 6, 125));
  WriteBytes(dir_ / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", scenes));
  const auto started = Clock::now();
  auto player = StartPlayer({"--from-scene", "4", "--no-wait"}, dir_.path());
  // The colour a DAC entry of 6 bits shows (the PCX's 8 bits shifted down and up again).
  const auto shown = [](uint32_t rgb) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
      const uint32_t v = (rgb >> shift & 0xFF) >> 2;
      out |= ((v << 2) | (v >> 4)) << shift;
    }
    return out;
  };
  std::optional<uint32_t> first;
  std::optional<ProgramRun> ended;
  const auto deadline = Clock::now() + std::chrono::seconds{30};  // a bound, not a pace
  while (!first && !ended && Clock::now() < deadline) {
    if (const std::optional<Shot> shot = ShootWindow()) {
      const uint32_t centre = shot->pixel()(shot->width / 2, shot->height / 2);
      for (int k = 1; k <= 6; ++k) {
        if (centre == shown(colour(k))) first = static_cast<uint32_t>(k);
      }
    }
    if (!first) ended = player->Wait(0.01);
  }
  ASSERT_TRUE(first.has_value()) << (ended ? ended->out : "no scene's picture in the window");
  EXPECT_EQ(*first, 4u);
  std::printf("the picture of scene 4 was in the window %.2f s after the start\n",
              std::chrono::duration<double>(Clock::now() - started).count());
  player->Signal(SIGTERM);
  const std::optional<ProgramRun> run = player->Wait(30);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 0) << run->err;
}

// Started from a menu there is no terminal: the window is where the player says what is wrong,
// in its own words, until a click.
TEST_F(DesktopStart, AMissingSceneFileIsSaidInTheWindowUntilAClick) {
  auto player = StartPlayer({}, dir_.path());
  std::optional<ProgramRun> ended;
  ASSERT_EQ(WaitForText(*player, {testing::kSceneFileMissingRow}, ended), 0)
      << (ended ? "the player ended: " + ended->out : "the line is not in the window");
  std::optional<ProgramRun> run;
  for (int attempt = 0; attempt < 40 && !run; ++attempt) {
    ASSERT_EQ(std::system(("DISPLAY=" + server_.display() + " xdotool click 1").c_str()), 0);
    run = player->Wait(0.5);
  }
  ASSERT_TRUE(run.has_value()) << "a click did not end the wait";
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->out, testing::kSceneFileMissingUtf8);
}

}  // namespace
}  // namespace sav
