// The player itself in a window on a private X server: ESC, closing the window and SIGTERM end
// a running show by the ESC path; without a sound device the show keeps the music's time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "fixtures/demo.h"
#include "fixtures/xvfb.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace sav {
namespace {

using testing::ChildProgram;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kAbortUtf8 = "Odota... laskee...\nDemo keskeytetty. \xc3\x84h.\n";

// The top-level window called "Saviloma", or 0.
Window FindPlayerWindow(Display* display) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name) == "Saviloma") found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// What a window manager sends when the user clicks the window's close button.
void AskWindowToClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Whether the process has a handler for SIGTERM (the SigCgt mask of /proc/PID/status).
bool CatchesSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1) & 1) != 0;
    }
  }
  return false;
}

class DesktopShow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    display_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(display_, nullptr);
    // Windows come and go while the tree is searched; asking after one that has just gone is
    // no failure of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // A demo of one still scene that lasts `pattern_seconds` (speed 6 at tempo 125: 7.68 s).
  void WriteDemo(uint8_t speed = 6, uint8_t tempo = 125) {
    testing::WriteStillDemo(dir_.path(), speed, tempo);
  }

  // The player on the demo in dir_ (its working directory), with `args`.
  // `env` is added to (and wins over) the environment every start has.
  std::unique_ptr<ChildProgram> StartPlayer(const std::vector<std::string>& args = {"--no-wait"},
                                            const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {SAVILOMA_PLAYER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> all_env = {"DISPLAY=" + server_.display(), "SDL_AUDIODRIVER=dummy",
                                        "SDL_RENDER_DRIVER=software", "SAVILOMA_FULLSCREEN=0"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    return std::make_unique<ChildProgram>(argv, dir_.path(), all_env);
  }

  Window WaitForWindow() {
    const auto deadline = Clock::now() + std::chrono::seconds{15};
    while (Clock::now() < deadline) {
      if (Window w = FindPlayerWindow(display_); w != 0) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    return 0;
  }

  testing::XvfbServer server_;
  Display* display_ = nullptr;
  TempDir dir_;
};

TEST_F(DesktopShow, EscClosingTheWindowAndSigtermEachEndTheShowByTheEscPath) {
  const struct {
    const char* how;
    std::function<void(Window, ChildProgram&)> end;
    bool ask_again = true;  // a signal is never lost, and a second one could outlive the handler
  } cases[] = {
      {"ESC key",
       [&](Window, ChildProgram&) {
         const std::string key = "DISPLAY=" + server_.display() + " xdotool key Escape";
         ASSERT_EQ(std::system(key.c_str()), 0);
       }},
      {"window closed", [&](Window window, ChildProgram&) { AskWindowToClose(display_, window); }},
      {"SIGTERM", [](Window, ChildProgram& player) { player.Signal(SIGTERM); }, false},
  };
  WriteDemo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto player = StartPlayer({});  // no --no-wait: after ESC the player ends at once anyway
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u);
    // Asked again while the player runs: a window that has only just appeared may not take its
    // first key yet.
    std::optional<testing::ProgramRun> run;
    for (int attempt = 0; attempt < 20 && !run; ++attempt) {
      if (attempt == 0 || c.ask_again) c.end(window, *player);
      run = player->Wait(0.5);
    }
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(run->out, kAbortUtf8);
  }
}

// A window that SDL replaces behind the player's back (as it does for a renderer that needs a
// window of another kind) blinks on the desktop, may land elsewhere, and leaves whoever holds
// the first one (a window manager, a test, a screen recorder) with a window that is gone.
TEST_F(DesktopShow, TheShowPlaysInTheOneWindowItOpened) {
  WriteDemo(1, 250);  // 0.64 s
  const struct {
    const char* render;
    const char* driver;
  } paths[] = {{"software", "software"}, {"accelerated", "opengl"}, {"accelerated", "software"}};
  const Window root = DefaultRootWindow(display_);
  for (const auto& p : paths) {
    SCOPED_TRACE(std::string(p.render) + " through SDL's " + p.driver + " renderer");
    XSelectInput(display_, root, SubstructureNotifyMask);
    XSync(display_, True);  // what came before this start
    auto player = StartPlayer({"--no-wait", "--render", p.render},
                              {std::string("SDL_RENDER_DRIVER=") + p.driver});
    const std::optional<testing::ProgramRun> run = player->Wait(30);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, 0) << run->err;
    XSync(display_, False);
    // SDL makes and drops unmapped windows of its own to ask what OpenGL offers; only windows
    // that were on the screen count.
    std::set<Window> mapped;
    while (XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type == MapNotify && event.xmap.event == root) mapped.insert(event.xmap.window);
    }
    XSelectInput(display_, root, NoEventMask);
    EXPECT_EQ(mapped.size(), 1u) << "windows shown";
  }
}

// A FIFO where the demo expects a file used to block the player in open() for good, window up
// and deaf to ESC and SIGTERM. It is refused at once now, and the player ends as for any
// file it cannot open, with ESC or SIGTERM arriving all the while.
TEST_F(DesktopShow, AFifoInTheDemoEndsThePlayerWhateverArrives) {
  const struct {
    const char* fifo;
    int status;
    std::string out;
  } fifos[] = {
      {"KUVA.PCX", 5,
       "Odota... laskee...\nRuntime error 5: file access denied (open 'KUVA.PCX')\n"},
      {"MUSA.S3M", 1, "Odota... laskee...\nMIDAS Error: Unable to open file\n"},
      {"SL.SEG", 1, testing::kSceneFileMissingUtf8},
  };
  const struct {
    const char* how;
    std::function<void(ChildProgram&)> send;
  } ways[] = {
      {"ESC key",
       [&](ChildProgram&) {
         const std::string key = "DISPLAY=" + server_.display() + " xdotool key Escape";
         ASSERT_EQ(std::system(key.c_str()), 0);
       }},
      // Sent only once the player catches it: before, the signal would end it as any
      // program, and that is no test of the player.
      {"SIGTERM",
       [](ChildProgram& player) {
         if (CatchesSigterm(player.pid())) player.Signal(SIGTERM);
       }},
  };
  for (const auto& f : fifos) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(f.fifo) + ", " + way.how);
      // The FIFO of the case before goes first: writing the demo into it would wait for ever.
      for (const char* name : {"KUVA.PCX", "MUSA.S3M", "SL.SEG"}) {
        std::filesystem::remove(dir_ / name);
      }
      WriteDemo();
      std::filesystem::remove(dir_ / f.fifo);
      ASSERT_EQ(mkfifo((dir_ / f.fifo).c_str(), 0600), 0);
      auto player = StartPlayer();
      std::optional<testing::ProgramRun> run;
      for (int attempt = 0; attempt < 20 && !run; ++attempt) {
        way.send(*player);
        run = player->Wait(0.5);
      }
      ASSERT_TRUE(run.has_value()) << "still running";
      // ESC may come in before the picture is loaded: then the show ends by the ESC path.
      if (f.status == 5 && run->out == kAbortUtf8) continue;
      EXPECT_EQ(run->status, f.status);
      EXPECT_EQ(run->out, f.out);
    }
  }
}

TEST_F(DesktopShow, WithoutASoundDeviceTheShowKeepsTheMusicsTime) {
  // One scene until position 1: 1.28 s at speed 2, tempo 250. A behaviour check with a wide
  // margin, not a speed measurement: a show that ignored the clock would end at once or never.
  WriteDemo(2, 250);
  const auto start = Clock::now();
  auto player = StartPlayer();
  auto run = player->Wait(20);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 0);
  EXPECT_NE(run->out.find("jotta sin"), std::string::npos);  // the credits
  EXPECT_GE(seconds, 1.25);
  EXPECT_LT(seconds, 10);
}

TEST(DesktopPlayer, NoWindowIsAOneLineFailure) {
  TempDir dir;
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}));
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", {writers::End()}));
  ChildProgram player({SAVILOMA_PLAYER_PATH}, dir.path(),
                      {"DISPLAY=:59999", "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
  auto run = player.Wait(20);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->out, "Odota... laskee...\n");
  EXPECT_EQ(run->err.rfind("saviloma: cannot open a window: ", 0), 0u) << run->err;
  EXPECT_EQ(std::count(run->err.begin(), run->err.end(), '\n'), 1);
}

// Without a display SDL falls back to a driver that draws into memory. Nobody asked for it, so
// the show must not play unseen: "no window", pointing to the tool, status 1. Whoever names
// such a driver gets it, and the show.
TEST(DesktopPlayer, WithoutADisplayTheShowDoesNotPlayUnseen) {
  TempDir dir;
  WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));  // 1.28 s
  WriteBytes(dir / "SL.SEG", writers::SceneFileBytes("MUSA.S3M", {writers::End()}));
  // A bare NAME removes the variable from the player's environment. A session's runtime
  // directory keeps the Wayland library, which SDL tries next, from a complaint of its own.
  const std::string runtime_dir = "XDG_RUNTIME_DIR=" + dir.path().string();
  ChildProgram unseen(
      {SAVILOMA_PLAYER_PATH}, dir.path(),
      {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER=dummy", runtime_dir});
  auto run = unseen.Wait(20);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->out, "Odota... laskee...\n");
  EXPECT_EQ(run->err.rfind("saviloma: cannot open a window: ", 0), 0u) << run->err;
  EXPECT_NE(run->err.find("saviloma-tool render"), std::string::npos) << run->err;
  EXPECT_EQ(std::count(run->err.begin(), run->err.end(), '\n'), 1) << run->err;

  // The software path: an OpenGL renderer on the offscreen driver would be Mesa's EGL, whose
  // unloaded libraries leave allocations a sanitized build reports, and is not what this is about.
  ChildProgram asked({SAVILOMA_PLAYER_PATH, "--no-wait"}, dir.path(),
                     {"DISPLAY", "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                      "SAVILOMA_RENDER=software"});
  run = asked.Wait(20);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_NE(run->out.find("jotta sin"), std::string::npos);  // the credits: the show ran
}

}  // namespace
}  // namespace sav
