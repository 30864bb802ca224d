#include "host/desktop/desktop.h"

#include <string>
#include <thread>

#include "host/console.h"
#include "host/desktop/desktop_host.h"
#include "host/zip_demo.h"
#include "output/png_file.h"

namespace sav {

namespace {

// A UTF-8 line (a path and why it will not open) as code page 437 bytes for the console, which
// writes each byte as its character: a character the code page lacks, or a byte that is no
// part of a whole character, becomes '?'.
std::string Utf8ToCp437(const std::string& utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    std::size_t length = 1;
    char32_t c = lead;
    if (lead >= 0xC0 && lead < 0xF8) {
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      c = lead & (0x7Fu >> length);
    }
    bool whole = lead < 0x80 || (length > 1 && i + length <= utf8.size());
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3Fu);
    }
    i += whole ? length : 1;
    char byte = '?';
    for (int b = 1; whole && b < 256; ++b) {
      if (Cp437CodePoint(static_cast<uint8_t>(b)) == c) {
        byte = static_cast<char>(b);
        break;
      }
    }
    out += byte;
  }
  return out;
}

}  // namespace

int RunOnDesktop(const DemoFiles& demo, const DesktopOptions& options, const DesktopShow& show) {
  DesktopHost host;
  host.SetScreenshotWriter(WriteScanoutPng);
  if (options.fullscreen) host.SetFullscreen(true);
  if (options.render) host.SetRenderChoice(*options.render);
  host.SetGentle(options.gentle);
  int status = 0;
  std::thread guest([&] {
    std::optional<DemoFiles> next = demo;
    while (next) {
      const DesktopShowEnd end = show(host, *next);
      status = end.status;
      next.reset();
      // A dropped demo that ended the show plays at once; else the window holds the screen
      // (not after ESC), and a demo dropped then plays.
      std::optional<std::filesystem::path> dropped = host.TakeDroppedDemo();
      bool hold = options.wait_at_end && !end.aborted;
      for (;;) {
        if (!dropped && hold) dropped = host.HoldWindow();
        if (!dropped) break;
        std::string error;
        next = OpenDemo(*dropped, error);
        if (next) break;
        // Said where the show speaks, in the window and on the terminal, and held again.
        Console& con = host.GetConsole();
        con.SetBackground(0);
        con.SetForeground(7);
        con.WriteLine(Utf8ToCp437(error));
        con.Reset();
        dropped.reset();
        hold = options.wait_at_end;
      }
    }
    host.GuestFinished();  // also after a failure: RunUi returns only then
  });
  host.RunUi();
  guest.join();
  return status;
}

}  // namespace sav
