#include "host/desktop_host.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/xvfb.h"
#include "host/desktop_keys.h"

namespace sav {
namespace {

using testing::HaveProgram;
using testing::XvfbServer;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- Scan codes, pixels, geometry ----

struct KeyCase {
  SDL_Scancode key;
  bool pressed;
  Bytes bytes;
};

TEST(KeyBytes, SendsScanCodeSetOne) {
  const KeyCase cases[] = {
      {SDL_SCANCODE_ESCAPE, true, {0x01}},
      {SDL_SCANCODE_ESCAPE, false, {0x81}},
      {SDL_SCANCODE_A, true, {0x1E}},
      {SDL_SCANCODE_Z, false, {0xAC}},
      {SDL_SCANCODE_Q, true, {0x10}},
      {SDL_SCANCODE_1, true, {0x02}},
      {SDL_SCANCODE_0, true, {0x0B}},
      {SDL_SCANCODE_F1, true, {0x3B}},
      {SDL_SCANCODE_F10, false, {0xC4}},
      {SDL_SCANCODE_F11, true, {0x57}},
      {SDL_SCANCODE_F12, true, {0x58}},
      {SDL_SCANCODE_RETURN, true, {0x1C}},
      {SDL_SCANCODE_SPACE, true, {0x39}},
      {SDL_SCANCODE_LCTRL, true, {0x1D}},
      {SDL_SCANCODE_RSHIFT, false, {0xB6}},
      {SDL_SCANCODE_KP_7, true, {0x47}},
      {SDL_SCANCODE_KP_PERIOD, true, {0x53}},
      // The 101-key board's own keys share codes with the keypad, told apart by 0xE0.
      {SDL_SCANCODE_UP, true, {0xE0, 0x48}},
      {SDL_SCANCODE_UP, false, {0xE0, 0xC8}},
      {SDL_SCANCODE_RCTRL, true, {0xE0, 0x1D}},
      {SDL_SCANCODE_RALT, false, {0xE0, 0xB8}},
      {SDL_SCANCODE_KP_ENTER, true, {0xE0, 0x1C}},
      {SDL_SCANCODE_KP_DIVIDE, true, {0xE0, 0x35}},
      {SDL_SCANCODE_DELETE, true, {0xE0, 0x53}},
      {SDL_SCANCODE_PAGEDOWN, false, {0xE0, 0xD1}},
      {SDL_SCANCODE_PAUSE, true, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {SDL_SCANCODE_PAUSE, false, {}},
      {SDL_SCANCODE_PRINTSCREEN, true, {0xE0, 0x2A, 0xE0, 0x37}},
      // Keys the PC keyboard lacks, and codes outside SDL's range, send nothing.
      {SDL_SCANCODE_AUDIOPLAY, true, {}},
      {SDL_SCANCODE_UNKNOWN, true, {}},
      {static_cast<SDL_Scancode>(SDL_NUM_SCANCODES + 7), true, {}},
      {SDL_NUM_SCANCODES, true, {}},
  };
  for (const KeyCase& c : cases) {
    uint8_t out[kMaxKeyBytes];
    const std::size_t n = KeyBytes(c.key, c.pressed, out);
    ASSERT_LE(n, kMaxKeyBytes);
    EXPECT_EQ(Bytes(out, out + n), c.bytes)
        << SDL_GetScancodeName(c.key) << (c.pressed ? " down" : " up") << " (" << c.key << ")";
  }
}

TEST(ConvertScanout, ExpandsSixBitDacEntries) {
  std::vector<uint8_t> dac(768, 0);
  auto set = [&](std::size_t i, uint8_t r, uint8_t g, uint8_t b) {
    dac[i * 3] = r;
    dac[i * 3 + 1] = g;
    dac[i * 3 + 2] = b;
  };
  set(1, 63, 63, 63);
  set(2, 32, 16, 1);
  set(3, 63, 0, 0);
  set(255, 0, 0, 63);
  set(4, 64 + 5, 128 + 63, 255);  // the DAC keeps only 6 bits of each write
  // Exactly one screen's worth on both sides: the sanitizers catch any step outside.
  std::vector<uint8_t> video(kScreenBytes, 0);
  video[1] = 1;
  video[2] = 2;
  video[320] = 3;
  video[kScreenBytes - 2] = 4;
  video[kScreenBytes - 1] = 255;
  std::vector<uint32_t> pixels(kScreenBytes, 0x12345678);
  ConvertScanout(video.data(), dac.data(), pixels.data());
  EXPECT_EQ(pixels[0], 0xFF000000u);
  EXPECT_EQ(pixels[1], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[2], 0xFF824104u);  // 32 -> 130, 16 -> 65, 1 -> 4
  EXPECT_EQ(pixels[320], 0xFFFF0000u);
  EXPECT_EQ(pixels[kScreenBytes - 2], 0xFF14FFFFu);
  EXPECT_EQ(pixels[kScreenBytes - 1], 0xFF0000FFu);
  EXPECT_EQ(pixels[kScreenBytes / 2], 0xFF000000u);
}

TEST(LetterboxRect, FitsFourToThreeCentred) {
  struct Case {
    int w, h;
    ScreenRect want;
  };
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},
      {1920, 1080, {240, 0, 1440, 1080}},
      {800, 800, {0, 100, 800, 600}},
      {320, 200, {26, 0, 267, 200}},
      {1000, 600, {100, 0, 800, 600}},
      {1, 1, {0, 0, 1, 1}},
      {0, 0, {0, 0, 0, 0}},
      {-4, 300, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const ScreenRect r = LetterboxRect(c.w, c.h);
    EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.want.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.w, c.want.w) << c.w << "x" << c.h;
    EXPECT_EQ(r.h, c.want.h) << c.w << "x" << c.h;
  }
}

// ---- Helpers for the host itself ----

// Key bytes as the host delivers them, from whatever thread it uses.
std::mutex key_mutex;
Bytes key_bytes;
void RecordKey(uint8_t byte) {
  std::lock_guard lock(key_mutex);
  key_bytes.push_back(byte);
}
void ClearKeys() {
  std::lock_guard lock(key_mutex);
  key_bytes.clear();
}
// Waits (as the guest would, through the host) until `count` bytes have come or 3 s passed.
Bytes WaitForKeys(Host& host, std::size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds{3};
  for (;;) {
    {
      std::lock_guard lock(key_mutex);
      if (key_bytes.size() >= count || Clock::now() > deadline) return key_bytes;
    }
    host.Delay(5);
  }
}

// The process's two threads as the player runs them: `guest` on its own, the window here.
void RunWithUi(DesktopHost& host, const std::function<void()>& guest) {
  std::thread thread([&] {
    try {
      guest();
    } catch (const HostFailure& failure) {
      ADD_FAILURE() << "HostFailure: " << failure.message;
    }
    host.GuestFinished();
  });
  host.RunUi();
  thread.join();
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// SDL keeps its video subsystem, and so its X connection, for the rest of the process once a
// window has opened: the server is started once per test process and outlives every test.
const std::string* SharedDisplay(std::string* why) {
  static std::string reason;
  static const std::string* display = []() -> const std::string* {
    static XvfbServer server;
    if (!server.Start(&reason)) return nullptr;
    std::atexit([] { server.Stop(); });
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // The software renderer keeps the window independent of the machine's OpenGL.
    setenv("SDL_RENDER_DRIVER", "software", 0);
    unsetenv("SAVILOMA_FULLSCREEN");
    return &server.display();
  }();
  *why = reason;
  return display;
}

class DesktopWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (SharedDisplay(&why) == nullptr) GTEST_SKIP() << why;
    ClearKeys();
  }

  static bool WindowExists() {
    return std::system("xdotool search --name '^Saviloma$' >/dev/null 2>&1") == 0;
  }

  ScopedEnv audio_{"SDL_AUDIODRIVER", "dummy"};
};

// The whole screen as red, green, blue bytes, or empty when it cannot be taken.
std::vector<uint8_t> Screenshot(int width, int height) {
  const std::string path = "/tmp/saviloma-shot-" + std::to_string(getpid()) + ".ppm";
  const std::string command = "import -window root -depth 8 ppm:" + path + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  if (magic != "P6" || w != width || h != height || max != 255) return {};
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  std::remove(path.c_str());
  return in ? rgb : std::vector<uint8_t>{};
}
uint32_t PixelAt(const std::vector<uint8_t>& rgb, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * 960 + x) * 3;
  return uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
}

void PushKey(SDL_Scancode code, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.scancode = code;
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// A 960x720 screen holds the default window exactly: 3 screen pixels per picture column,
// 3.6 per row. The left half is red, the right half blue, pixel (0, 0) green.
TEST_F(DesktopWindow, ShowsScanoutAndDeliversKeys) {
  DesktopHost host;
  VgaState vga;
  RunWithUi(host, [&] {
    host.SetKeyHandler(RecordKey);
    host.SetVideoMode(0x13, vga);
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) vga.video[y * kScreenWidth + x] = x < 160 ? 1 : 2;
    }
    vga.video[0] = 3;
    const uint8_t dac[] = {0, 0, 0, 63, 0, 0, 0, 0, 63, 0, 63, 0};
    std::copy(std::begin(dac), std::end(dac), vga.dac.begin());
    host.WaitRetrace();
    const auto deadline = Clock::now() + std::chrono::seconds{3};
    while (host.presented_frames() < 1 && Clock::now() < deadline) host.Delay(5);
    EXPECT_GE(host.presented_frames(), 1);

    if (HaveProgram("import")) {
      std::vector<uint8_t> shot;
      for (int tries = 0; tries < 30; ++tries) {
        shot = Screenshot(960, 720);
        if (!shot.empty() && PixelAt(shot, 240, 360) == 0xFF0000) break;
        host.Delay(50);
      }
      ASSERT_FALSE(shot.empty());
      EXPECT_EQ(PixelAt(shot, 240, 360), 0xFF0000u);
      EXPECT_EQ(PixelAt(shot, 720, 360), 0x0000FFu);
      EXPECT_EQ(PixelAt(shot, 1, 1), 0x00FF00u);  // sharp pixels: no blending at the edge
      EXPECT_EQ(PixelAt(shot, 7, 1), 0xFF0000u);
      EXPECT_EQ(PixelAt(shot, 1, 8), 0xFF0000u);
    } else {
      std::printf("note: ImageMagick's import is missing; the picture itself is not checked\n");
    }

    PushKey(SDL_SCANCODE_A, true);
    PushKey(SDL_SCANCODE_A, false);
    PushKey(SDL_SCANCODE_UP, true);
    PushKey(SDL_SCANCODE_UP, false);
    EXPECT_EQ(WaitForKeys(host, 6), (Bytes{0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8}));

    if (HaveProgram("xdotool")) {
      EXPECT_TRUE(WindowExists());
      ClearKeys();
      // A real key through the X server: the pointer rests over the window, which has focus.
      ASSERT_EQ(std::system("xdotool key Escape"), 0);
      EXPECT_EQ(WaitForKeys(host, 2), (Bytes{0x01, 0x81}));
    }
    host.SetVideoMode(3, vga);
    if (HaveProgram("xdotool")) {
      EXPECT_FALSE(WindowExists());
    }
  });
}

TEST_F(DesktopWindow, RetracesPaceAt70HzAndAStillPictureIsPresentedOnce) {
  DesktopHost host;
  VgaState vga;
  RunWithUi(host, [&] {
    host.SetVideoMode(0x13, vga);
    vga.video[100] = 7;
    vga.dac[21] = 40;
    host.WaitRetrace();
    const auto settle = Clock::now() + std::chrono::seconds{3};
    while (host.presented_frames() < 1 && Clock::now() < settle) host.Delay(5);
    const int64_t first = host.presented_frames();
    EXPECT_GE(first, 1);

    const auto start = Clock::now();
    for (int i = 0; i < 30; ++i) host.WaitRetrace();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double hz = 30 / seconds;
    // Never faster than the retrace; a loaded machine may miss some, so the floor is low.
    EXPECT_GT(hz, 35.0);
    EXPECT_LT(hz, 80.0);
    EXPECT_EQ(host.presented_frames(), first) << "an unchanged picture was presented again";

    vga.dac[21] = 41;  // a palette change alone is a new frame
    host.WaitRetrace();
    const auto deadline = Clock::now() + std::chrono::seconds{3};
    while (host.presented_frames() == first && Clock::now() < deadline) host.Delay(5);
    EXPECT_EQ(host.presented_frames(), first + 1);
    host.SetVideoMode(3, vga);
  });
}

// Every way of asking the show to stop from outside ends in one ESC press and release.
TEST_F(DesktopWindow, CloseAndStopSignalsPressEsc) {
  struct Case {
    const char* name;
    bool window;
    bool handler_first;  // false: the request comes before the show takes the keyboard
    std::function<void()> ask;
  };
  auto close_window = [] {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    event = SDL_Event{};
    event.type = SDL_QUIT;  // SDL follows the last window's close with this
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  };
  const Case cases[] = {
      {"window closed", true, true, close_window},
      {"window closed early", true, false, close_window},
      {"SIGTERM", true, true, [] { kill(getpid(), SIGTERM); }},
      {"SIGINT without a window", false, true, [] { kill(getpid(), SIGINT); }},
      {"SIGTERM early", false, false, [] { kill(getpid(), SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearKeys();
    DesktopHost host;
    VgaState vga;
    RunWithUi(host, [&] {
      if (c.handler_first) host.SetKeyHandler(RecordKey);
      if (c.window) host.SetVideoMode(0x13, vga);
      c.ask();
      if (!c.handler_first) {
        host.Delay(100);  // the UI has seen the request and has nobody to give it to
        host.SetKeyHandler(RecordKey);
      }
      EXPECT_EQ(WaitForKeys(host, 2), (Bytes{0x01, 0x81}));
      host.Delay(100);
      EXPECT_EQ(WaitForKeys(host, 0), (Bytes{0x01, 0x81})) << "ESC was pressed more than once";
      host.SetKeyHandler(nullptr);
      host.SetVideoMode(3, vga);
    });
  }
}

// ---- Without a display ----

// Without a display. A process that has had a window keeps SDL's video up, so the case runs in
// a fresh copy of this test program.
void OpenWithoutDisplay() {
  setenv("SDL_VIDEODRIVER", "x11", 1);
  unsetenv("DISPLAY");
  DesktopHost host;
  VgaState vga;
  bool ok = true;
  RunWithUi(host, [&] {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        host.SetVideoMode(0x13, vga);
        std::fprintf(stderr, "a window opened without a display\n");
        ok = false;
      } catch (const HostFailure& failure) {
        const std::string& m = failure.message;
        const std::string prefix = "saviloma: cannot open a window: ";
        if (m.rfind(prefix, 0) != 0 || m.size() <= prefix.size() ||
            m.find('\n') != std::string::npos) {
          std::fprintf(stderr, "wrong failure: [%s]\n", m.c_str());
          ok = false;
        }
      }
    }
    // The show's clean-up after the failure must not wait for a window that never came.
    host.WaitRetrace();
    host.SetVideoMode(3, vga);
  });
  std::fprintf(stderr, "%s\n", ok ? "no window: as expected" : "no window: WRONG");
  std::exit(ok ? 0 : 1);
}

TEST(DesktopHost, NoWindowIsAOneLineFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenWithoutDisplay(), ::testing::ExitedWithCode(0), "no window: as expected");
}

TEST(DesktopHost, DelayNeverEndsEarlyAndPollPauseSleeps) {
  DesktopHost host;
  for (unsigned ms : {1u, 7u, 20u}) {
    const auto start = Clock::now();
    host.Delay(ms);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_GE(took, ms);
    EXPECT_LT(took, ms + 50.0);  // loose: a loaded machine may wake us late
  }
  const auto start = Clock::now();
  const std::clock_t cpu = std::clock();
  for (int i = 0; i < 100; ++i) host.PollPause();
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_GE(took, 100.0);
  // Sleeping, not spinning: the core stays mostly idle.
  EXPECT_LT(static_cast<double>(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC, took / 2);
}

class CountingSource final : public AudioSource {
 public:
  void RenderAudio(int16_t* interleaved, std::size_t frames) override {
    for (std::size_t i = 0; i < frames * 2; ++i) interleaved[i] = 1000;
    frames_.fetch_add(static_cast<int64_t>(frames));
  }
  int64_t frames() const { return frames_.load(); }

 private:
  std::atomic<int64_t> frames_{0};
};

TEST(DesktopHost, SilentAudioKeepsRealTime) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  DesktopHost host;
  CountingSource source;
  host.OpenAudio(source);
  EXPECT_FALSE(host.audio_device_open());
  EXPECT_EQ(host.AudibleFrames(), 0);
  const auto start = Clock::now();
  int64_t previous = 0;
  for (int i = 0; i < 8; ++i) {
    host.Delay(50);
    host.SyncAudio();
    const int64_t now = host.AudibleFrames();
    EXPECT_GE(now, previous);
    previous = now;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(host.AudibleFrames(), source.frames()) << "silence is rendered, not skipped";
  EXPECT_NEAR(static_cast<double>(host.AudibleFrames()), seconds * kAudioRate, 0.1 * kAudioRate);
  host.CloseAudio();
  const int64_t closed = source.frames();
  host.Delay(30);
  host.SyncAudio();
  EXPECT_EQ(source.frames(), closed) << "rendering went on after CloseAudio";
}

// SDL's "disk" driver stands in for a sound card: it takes buffers at about the sample rate.
TEST(DesktopHost, DeviceAudioFollowsTheCallbacks) {
  const std::string file = "/tmp/saviloma-audio-" + std::to_string(getpid()) + ".raw";
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());
  DesktopHost host;
  CountingSource source;
  host.OpenAudio(source);
  if (!host.audio_device_open()) {
    std::remove(file.c_str());
    GTEST_SKIP() << "this SDL has no disk audio driver";
  }
  const auto start = Clock::now();
  int64_t previous = 0;
  for (int i = 0; i < 12; ++i) {
    host.Delay(40);
    host.SyncAudio();  // a device pulls by itself; this must not render more
    const int64_t now = host.AudibleFrames();
    EXPECT_GE(now, previous);
    EXPECT_LE(now, source.frames()) << "heard before it was rendered";
    previous = now;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Loose: the stand-in's thread only sleeps between buffers and falls behind under load.
  EXPECT_GT(static_cast<double>(previous), 0.5 * seconds * kAudioRate);
  EXPECT_LT(static_cast<double>(previous), 1.1 * seconds * kAudioRate);
  host.CloseAudio();
  const int64_t closed = source.frames();
  host.Delay(60);
  EXPECT_EQ(source.frames(), closed) << "the device still pulled after CloseAudio";
  EXPECT_GE(host.AudibleFrames(), previous);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace sav
