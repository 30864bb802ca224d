#include "host/desktop/desktop_host.h"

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
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/main.h"
#include "fixtures/demo.h"
#include "fixtures/one_change_source.h"
#include "fixtures/text_window.h"
#include "fixtures/xvfb.h"
#include "host/desktop/desktop.h"
#include "host/desktop/keys.h"
#include "output/png_file.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// A frame in which every pixel differs from its neighbours and every index has a colour of its
// own, so that a pixel taken from the wrong place shows.
Scanout PatternFrame() {
  Scanout frame;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      frame.video[y * kScreenWidth + x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
  }
  for (int i = 0; i < 256; ++i) {
    frame.dac[i * 3] = static_cast<uint8_t>(i & 63);
    frame.dac[i * 3 + 1] = static_cast<uint8_t>((i >> 6) * 21);
    frame.dac[i * 3 + 2] = static_cast<uint8_t>(63 - (i & 63));
  }
  return frame;
}

// Where the centre of source pixel (x, y) lands in a picture placed at `r`.
int CentreColumn(const ScreenRect& r, int x) {
  return r.x + (2 * x + 1) * r.w / (2 * kScreenWidth);
}
int CentreRow(const ScreenRect& r, int y) {
  return r.y + (2 * y + 1) * r.h / (2 * kScreenHeight);
}

uint32_t ExpectedPixel(const Scanout& frame, int x, int y, const PixelLayout& layout) {
  const uint8_t* e = frame.dac.data() + frame.video[y * kScreenWidth + x] * 3;
  return layout.alpha | uint32_t{ExpandDac(e[0])} << layout.red_shift |
         uint32_t{ExpandDac(e[1])} << layout.green_shift |
         uint32_t{ExpandDac(e[2])} << layout.blue_shift;
}

TEST(SoftwareScaler, EverySourcePixelShowsAtItsCentreAndTheBorderIsBlack) {
  const struct {
    int w, h, pad;  // pad: bytes past each row that belong to nobody
    PixelLayout layout;
  } cases[] = {
      {960, 720, 0, {}},                         // 3 x 3.6: rows of two heights
      {640, 400, 12, {}},                        // pillarboxed
      {1920, 1080, 0, {}},                       // full HD: pillarboxed, 4.5 x 5.4
      {1000, 1000, 4, {}},                       // letterboxed
      {321, 241, 8, {}},                         // barely above the native width
      {2560, 1440, 0, {0, 8, 16, 0xFF000000u}},  // another byte order, with an opaque alpha
  };
  const Scanout frame = PatternFrame();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const int pitch = c.w * 4 + c.pad;
    std::vector<uint8_t> out(static_cast<std::size_t>(pitch) * c.h, 0xAB);
    SoftwareScaler scaler;
    ASSERT_TRUE(scaler.Resize(c.w, c.h, pitch, c.layout));
    EXPECT_FALSE(scaler.Resize(c.w, c.h, pitch, c.layout)) << "the same size is no change";
    scaler.Draw(frame, out.data());
    auto at = [&](int x, int y) {
      uint32_t v;
      std::memcpy(&v, out.data() + static_cast<std::size_t>(y) * pitch + x * 4, 4);
      return v;
    };
    const ScreenRect r = LetterboxRect(c.w, c.h);
    EXPECT_EQ(scaler.picture().w, r.w);
    int wrong = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        if (at(CentreColumn(r, x), CentreRow(r, y)) != ExpectedPixel(frame, x, y, c.layout)) {
          ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "source pixels not shown at their centres";
    // Sharp pixels: a source column is as wide as its neighbours to within one output pixel.
    int narrowest = c.w, widest = 0, run = 1;
    for (int x = r.x + 1; x <= r.x + r.w; ++x) {
      if (x < r.x + r.w && at(x, CentreRow(r, 0)) == at(x - 1, CentreRow(r, 0))) {
        ++run;
        continue;
      }
      narrowest = std::min(narrowest, run);
      widest = std::max(widest, run);
      run = 1;
    }
    EXPECT_LE(widest - narrowest, 1);
    // Black outside the picture, and nothing written past a row's pixels.
    int border = 0, padding = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
        if (!inside && at(x, y) != c.layout.alpha) ++border;
      }
      for (int b = 0; b < c.pad; ++b) padding += out[y * pitch + c.w * 4 + b] != 0xAB;
    }
    EXPECT_EQ(border, 0);
    EXPECT_EQ(padding, 0);

    // A palette change alone: the same pixels, in the new colours.
    Scanout faded = frame;
    for (uint8_t& v : faded.dac) v = static_cast<uint8_t>(v / 2);
    scaler.Draw(faded, out.data());
    EXPECT_EQ(at(CentreColumn(r, 5), CentreRow(r, 7)), ExpectedPixel(faded, 5, 7, c.layout));
    EXPECT_EQ(at(CentreColumn(r, 319), CentreRow(r, 199)),
              ExpectedPixel(faded, 319, 199, c.layout));
  }
}

TEST(ChooseRenderPath, AutoTakesSoftwareUnlessTheOutputIsHugeAndAGpuIsOffered) {
  const struct {
    const char* value;
    int64_t pixels;
    bool offered;
    RenderPath want;
  } cases[] = {
      {nullptr, 960 * 720, true, RenderPath::kSoftware},
      {"auto", 1920 * 1080, true, RenderPath::kSoftware},
      {"auto", 3840 * 2160, true, RenderPath::kAccelerated},
      {"auto", 3840 * 2160, false, RenderPath::kSoftware},
      {"", 3840 * 2160, true, RenderPath::kAccelerated},
      {"bogus", 960 * 720, true, RenderPath::kSoftware},
      {"software", 3840 * 2160, true, RenderPath::kSoftware},
      {"SOFTWARE", 3840 * 2160, true, RenderPath::kSoftware},
      {"accelerated", 960 * 720, false, RenderPath::kAccelerated},
      {"Accelerated", 960 * 720, true, RenderPath::kAccelerated},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseRenderPath(RenderChoiceFrom(c.value), c.pixels, c.offered), c.want)
        << (c.value != nullptr ? c.value : "(unset)") << " at " << c.pixels;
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
      EXPECT_TRUE(WindowExists()) << "the window goes on in text mode";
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

// The player's window as 0xRRGGBB pixels, read from the X server as a user would see it.
struct WindowShot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<WindowShot> ShootPlayerWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  std::optional<WindowShot> shot;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window may go meanwhile
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && !shot; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
      const bool ours = std::string(name) == "Saviloma";
      XFree(name);
      XWindowAttributes a{};
      if (!ours || XGetWindowAttributes(display, children[i], &a) == 0) continue;
      if (a.map_state != IsViewable) continue;
      XImage* image = XGetImage(display, children[i], 0, 0, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
      if (image == nullptr) continue;
      WindowShot s;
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
  }
  XCloseDisplay(display);
  return shot;
}

// How many of the frame's pixels the window does not show at their centres; -1 without a window.
int WrongPixels(const WindowShot& shot, const Scanout& frame) {
  const ScreenRect r = LetterboxRect(shot.width, shot.height);
  const PixelLayout rgb;  // 0xRRGGBB
  int wrong = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      wrong += shot.at(CentreColumn(r, x), CentreRow(r, y)) != ExpectedPixel(frame, x, y, rgb);
    }
  }
  return wrong;
}

// Waits until the window, at least `width` pixels wide, shows `frame` pixel for pixel, or 5 s
// have passed. Returns the last screenshot taken.
std::optional<WindowShot> WaitUntilShown(DesktopHost& host, const Scanout& frame, int* wrong,
                                         int width = 0) {
  std::optional<WindowShot> shot;
  *wrong = -1;
  const auto deadline = Clock::now() + std::chrono::seconds{5};
  while (Clock::now() < deadline) {
    shot = ShootPlayerWindow();
    if (shot && shot->width >= width && (*wrong = WrongPixels(*shot, frame)) == 0) break;
    host.Delay(50);
  }
  return shot;
}

void ShowFrame(DesktopHost& host, VgaState& vga, const Scanout& frame) {
  std::copy(frame.video.begin(), frame.video.end(), vga.video.begin());
  vga.dac = frame.dac;
  host.WaitRetrace();
}

TEST_F(DesktopWindow, SoftwarePathShowsTheScanoutInAnyWindowAndFullScreen) {
  if (!HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is missing";
  ScopedEnv render("SAVILOMA_RENDER", "software");
  const Scanout frame = PatternFrame();
  const struct {
    const char* how;
    const char* fullscreen;
    const char* command;  // nullptr: the window as it opened
    int min_width;
  } cases[] = {
      {"default window", "0", nullptr, 960},
      {"resized, pillarboxed", "0", "xdotool search --name '^Saviloma$' windowsize 900 500", 900},
      {"resized, letterboxed", "0", "xdotool search --name '^Saviloma$' windowsize 500 600", 500},
      // Xvfb has no window manager to switch a window to full screen later: one made so.
      {"full screen", "1", nullptr, 960},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ScopedEnv fullscreen("SAVILOMA_FULLSCREEN", c.fullscreen);
    DesktopHost host;
    VgaState vga;
    RunWithUi(host, [&] {
      host.SetVideoMode(0x13, vga);
      EXPECT_EQ(host.render_path(), RenderPath::kSoftware);
      ShowFrame(host, vga, frame);
      if (c.command != nullptr) {
        ASSERT_EQ(std::system(c.command), 0);
      }
      int wrong = -1;
      const auto shot = WaitUntilShown(host, frame, &wrong, c.min_width);
      ASSERT_TRUE(shot.has_value()) << "no window to look at";
      EXPECT_GE(shot->width, c.min_width);
      EXPECT_EQ(wrong, 0) << "of 64000 pixel centres at " << shot->width << "x" << shot->height;
      host.SetVideoMode(3, vga);
    });
  }
}

TEST(ScreenshotNames, GoWhereTheUserKeepsPictures) {
  const struct {
    const char* capture_dir;
    const char* pictures_dir;
    const char* want;
  } cases[] = {
      {"/tmp/caps", "/home/u/Pictures", "/tmp/caps"},
      {nullptr, "/home/u/Pictures", "/home/u/Pictures"},
      {"", "/home/u/Pictures", "/home/u/Pictures"},
      {nullptr, nullptr, "."},
  };
  for (const auto& c : cases) {
    ScopedEnv capture("SAVILOMA_CAPTURE_DIR", c.capture_dir);
    ScopedEnv pictures("XDG_PICTURES_DIR", c.pictures_dir);
    EXPECT_EQ(ScreenshotDirectory(), std::filesystem::path(c.want));
  }
  ScopedEnv utc("TZ", "UTC");
  tzset();
  // 2026-12-18 19:05:03.042 UTC
  const std::chrono::system_clock::time_point when{std::chrono::milliseconds{1'797'620'703'042}};
  EXPECT_EQ(ScreenshotName(when), "saviloma-20261218-190503-042.png");
}

// The PNG's own pixels as 0xRRGGBB, through ImageMagick; empty when it cannot be read.
std::vector<uint32_t> ReadPngPixels(const std::filesystem::path& png, int* width, int* height) {
  const std::string rgb = png.string() + ".rgb";
  const std::string size_cmd = "identify -format '%w %h' '" + png.string() + "' 2>/dev/null";
  FILE* p = popen(size_cmd.c_str(), "r");
  if (p == nullptr) return {};
  const int got = std::fscanf(p, "%d %d", width, height);
  pclose(p);
  const std::string convert = "convert '" + png.string() + "' -depth 8 rgb:'" + rgb + "'";
  if (got != 2 || std::system(convert.c_str()) != 0) return {};
  std::ifstream in(rgb, std::ios::binary);
  std::vector<uint32_t> pixels;
  char c[3];
  while (in.read(c, 3)) {
    pixels.push_back(uint32_t{static_cast<uint8_t>(c[0])} << 16 |
                     uint32_t{static_cast<uint8_t>(c[1])} << 8 | static_cast<uint8_t>(c[2]));
  }
  std::filesystem::remove(rgb);
  return pixels;
}

TEST_F(DesktopWindow, F12SavesThePictureOnScreen) {
  if (!HaveProgram("xdotool") || !HaveProgram("convert")) GTEST_SKIP() << "xdotool or convert";
  testing::TempDir pictures;
  ScopedEnv capture("SAVILOMA_CAPTURE_DIR", pictures.path().c_str());
  const Scanout frame = PatternFrame();
  DesktopHost host;
  host.SetScreenshotWriter(WriteScanoutPng);
  VgaState vga;
  RunWithUi(host, [&] {
    host.SetKeyHandler(RecordKey);
    host.SetVideoMode(0x13, vga);
    ShowFrame(host, vga, frame);
    int wrong = -1;
    WaitUntilShown(host, frame, &wrong);
    ASSERT_EQ(wrong, 0) << "the picture never came on screen";
    ASSERT_EQ(std::system("xdotool search --name '^Saviloma$' key F12"), 0);
    const auto deadline = Clock::now() + std::chrono::seconds{5};
    while (host.screenshots_finished() < 1 && Clock::now() < deadline) host.Delay(20);
    EXPECT_EQ(WaitForKeys(host, 2), (Bytes{0x58, 0xD8})) << "F12 is still a key for the show";
    host.SetVideoMode(3, vga);
  });
  std::vector<std::filesystem::path> saved;
  for (const auto& e : std::filesystem::directory_iterator(pictures.path())) {
    saved.push_back(e.path());
  }
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(std::regex_match(saved[0].filename().string(),
                               std::regex(R"(saviloma-\d{8}-\d{6}-\d{3}\.png)")))
      << saved[0];
  // Native size, with a palette (colour type 3 in the header), pixel for pixel the scan-out.
  std::ifstream in(saved[0], std::ios::binary);
  std::vector<char> head(26);
  in.read(head.data(), 26);
  EXPECT_EQ(head[25], 3) << "not a paletted PNG";
  int w = 0, h = 0;
  const std::vector<uint32_t> pixels = ReadPngPixels(saved[0], &w, &h);
  ASSERT_EQ(w, kScreenWidth);
  ASSERT_EQ(h, kScreenHeight);
  ASSERT_EQ(pixels.size(), kScreenBytes);
  int wrong = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      wrong += pixels[y * kScreenWidth + x] != ExpectedPixel(frame, x, y, PixelLayout{});
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(DesktopWindow, AScreenshotThatCannotBeWrittenIsSaidOnceAndTheShowGoesOn) {
  if (!HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is missing";
  ScopedEnv capture("SAVILOMA_CAPTURE_DIR", "/nonexistent/saviloma-pictures");
  DesktopHost host;
  host.SetScreenshotWriter(WriteScanoutPng);
  VgaState vga;
  ::testing::internal::CaptureStderr();
  RunWithUi(host, [&] {
    host.SetVideoMode(0x13, vga);
    vga.video[0] = 1;
    vga.dac[3] = 63;
    host.WaitRetrace();
    const auto settle = Clock::now() + std::chrono::seconds{3};
    while (host.presented_frames() < 1 && Clock::now() < settle) host.Delay(5);
    ASSERT_EQ(std::system("xdotool search --name '^Saviloma$' key F12 sleep 0.05 key F12"), 0);
    const auto deadline = Clock::now() + std::chrono::seconds{5};
    while (host.screenshots_finished() < 2 && Clock::now() < deadline) host.Delay(20);
    EXPECT_EQ(host.screenshots_finished(), 2);
    const int64_t before = host.presented_frames();
    vga.video[1] = 1;  // the show goes on: a new picture is still presented
    host.WaitRetrace();
    while (host.presented_frames() == before && Clock::now() < deadline) host.Delay(5);
    EXPECT_GT(host.presented_frames(), before);
    host.SetVideoMode(3, vga);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("saviloma: cannot save a screenshot as /nonexistent/saviloma-pictures/", 0),
            0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// ---- The text screen, and demos dropped on the window ----

// Waits (as the guest, through the host) until the window shows `rows` glyph for glyph, or
// 20 s have passed; returns the cells wrong in the last look.
int WaitForText(Host& host, const std::vector<testing::TextRow>& rows) {
  int wrong = -1;
  const auto deadline = Clock::now() + std::chrono::seconds{20};
  while (Clock::now() < deadline) {
    if (const auto shot = ShootPlayerWindow()) {
      wrong = testing::TextMismatches(
          shot->width, shot->height, [&](int x, int y) { return shot->at(x, y); }, rows);
      if (wrong == 0) break;
    }
    host.Delay(20);
  }
  return wrong;
}

// The desktop host to the show, with a look at the window just before mode 13h.
class LookBeforeGraphics final : public Host {
 public:
  LookBeforeGraphics(DesktopHost& host, std::function<void()> look)
      : host_(host), look_(std::move(look)) {}
  void SetVideoMode(uint8_t mode, const VgaState& vga) override {
    if (mode == 0x13 && look_) std::exchange(look_, nullptr)();
    host_.SetVideoMode(mode, vga);
  }
  void WaitRetrace() override { host_.WaitRetrace(); }
  void Delay(unsigned milliseconds) override { host_.Delay(milliseconds); }
  void PollPause() override { host_.PollPause(); }
  void SetKeyHandler(KeyHandler handler) override { host_.SetKeyHandler(handler); }
  Console& GetConsole() override { return host_.GetConsole(); }
  void OpenAudio(AudioSource& source) override { host_.OpenAudio(source); }
  void SyncAudio() override { host_.SyncAudio(); }
  int64_t AudibleFrames() override { return host_.AudibleFrames(); }
  void CloseAudio() override { host_.CloseAudio(); }

 private:
  DesktopHost& host_;
  std::function<void()> look_;
};

// In text mode the window is the DOS screen: the start-up line before the show, the credits in
// their colours after it, each cell the font's glyph; a screen that stays the same is drawn once.
TEST_F(DesktopWindow, TextModeShowsTheDosScreenBeforeAndAfterTheShow) {
  testing::TempDir dir;
  testing::WriteStillDemo(dir.path(), 2, 250);
  DesktopHost host;
  int before = -1;
  int after = -1;
  int status = -1;
  RunWithUi(host, [&] {
    LookBeforeGraphics show_host(host, [&] { before = WaitForText(host, {testing::kWaitRow}); });
    status = RunShow(show_host, dir.path());
    after = WaitForText(host, testing::kCreditRows);
    const int64_t drawn = host.presented_text_screens();
    host.Delay(300);  // three of the window thread's own wake-ups
    EXPECT_EQ(host.presented_text_screens(), drawn) << "a text screen that stayed was drawn again";
  });
  EXPECT_EQ(before, 0) << "cells of the start-up line not shown";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(after, 0) << "cells of the credits not shown";
}

// The X window called "Saviloma", or 0.
unsigned long PlayerWindowId() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  unsigned long found = 0;
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == "Saviloma") found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

void PushDrop(const std::filesystem::path& path) {
  SDL_Event event{};
  event.type = SDL_DROPFILE;
  event.drop.file = SDL_strdup(path.c_str());  // the window thread frees it
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// A zip dropped on the window ends the show as ESC does, or ends the wait after it, and plays
// in the same window.
TEST_F(DesktopWindow, AZipDroppedOnTheWindowPlaysInIt) {
  testing::TempDir dir;
  testing::WriteStillDemo(dir / "long");  // 7.68 s
  testing::WriteStillDemo(dir / "short", 2, 250);
  testing::ZipDirectory(dir / "short", dir / "dropped.zip", "DEMO");
  struct Played {
    std::filesystem::path demo;
    bool zip;
    int status;
    bool aborted;
    unsigned long window;
  };
  const struct {
    const char* when;
    const char* first;
    bool wait_at_end;
    bool first_aborted;
  } cases[] = {
      {"during the show", "long", false, true},
      {"on the window held after the show", "short", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    std::mutex mutex;
    std::vector<Played> played;
    std::atomic<DesktopHost*> shown{nullptr};
    std::atomic<int> shows_ended{0};
    std::atomic<bool> done{false};
    // What a user does: drops the zip once the show is on (or over), and at the end a key.
    std::thread user([&] {
      const auto deadline = Clock::now() + std::chrono::seconds{60};
      auto wait_for = [&](const std::function<bool()>& event) {
        while (!event() && !done.load() && Clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        return event();
      };
      if (c.wait_at_end) {
        if (!wait_for([&] { return shows_ended.load() == 1; })) return;
      } else if (!wait_for([&] {
                   return shown.load() != nullptr && shown.load()->presented_frames() > 0;
                 })) {
        return;
      }
      PushDrop(dir / "dropped.zip");
      if (!c.wait_at_end || !wait_for([&] { return shows_ended.load() == 2; })) return;
      // Pressed again until the wait is over: one that comes before it is nobody's.
      while (!done.load() && Clock::now() < deadline) {
        PushKey(SDL_SCANCODE_SPACE, true);
        PushKey(SDL_SCANCODE_SPACE, false);
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
      }
    });
    DesktopOptions options;
    options.wait_at_end = c.wait_at_end;
    const int status = RunOnDesktop(
        DemoFiles{dir / c.first, nullptr}, options, [&](Host& host, const DemoFiles& demo) {
          shown.store(dynamic_cast<DesktopHost*>(&host));
          ShowEnd end;
          const int s = RunShow(host, demo, &end);
          {
            std::lock_guard lock(mutex);
            played.push_back({demo.path, demo.zip != nullptr, s, end.aborted, PlayerWindowId()});
          }
          shows_ended.fetch_add(1);
          return DesktopShowEnd{s, end.aborted};
        });
    done.store(true);
    user.join();
    EXPECT_EQ(status, 0);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].demo, dir / c.first);
    EXPECT_EQ(played[0].aborted, c.first_aborted);
    EXPECT_EQ(played[0].status, 0);
    EXPECT_EQ(played[1].demo, dir / "dropped.zip");
    EXPECT_TRUE(played[1].zip);
    EXPECT_FALSE(played[1].aborted);
    EXPECT_EQ(played[1].status, 0);
    EXPECT_NE(played[0].window, 0u);
    EXPECT_EQ(played[1].window, played[0].window) << "the dropped demo played in another window";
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

// A pause between two polls lasts until the change is heard: one pause, not one per
// millisecond, and never one that ends before it.
TEST(DesktopHost, APollPauseSleepsUntilTheSongsStatusChanges) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  for (int64_t at : {int64_t{441}, int64_t{2205}, int64_t{3087}}) {  // 10, 50 and 70 ms
    SCOPED_TRACE(at);
    DesktopHost host;
    testing::OneChangeSource source(at);
    host.OpenAudio(source);
    int pauses = 0;
    while (host.AudibleFrames() < at && pauses < 1000) {
      host.PollPause();
      ++pauses;
    }
    EXPECT_EQ(pauses, 1);
    host.CloseAudio();
  }
}

// The guest reads the song's status, then pauses, and acts on what it read. A change heard
// between the read and the pause must end the pause at once: sleeping to the change after it
// would leave the guest a row behind (here there is none after it, so the pause would last
// until its backstop, a quarter of a second).
TEST(DesktopHost, AChangeHeardBetweenTheReadAndThePauseEndsThePauseAtOnce) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  constexpr int64_t kAt = 441;  // 10 ms in
  DesktopHost host;
  testing::OneChangeSource source(kAt);
  host.OpenAudio(source);
  host.SyncAudio();
  ASSERT_LT(host.AudibleFrames(), kAt);  // the guest's read: before the change
  std::this_thread::sleep_for(std::chrono::milliseconds{30});
  host.SyncAudio();  // what an audio thread would have rendered meanwhile
  const auto start = std::chrono::steady_clock::now();
  host.PollPause();
  const auto slept = std::chrono::steady_clock::now() - start;
  EXPECT_LT(slept, std::chrono::milliseconds{125});
  EXPECT_GE(host.AudibleFrames(), kAt);
  host.CloseAudio();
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
