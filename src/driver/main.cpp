// saviloma: plays the demo in the current directory in a window, with sound.
//
// The player's procedures run on a guest thread of their own (the main flow of the DOS
// program); this thread runs the window, as the machine around the program. Command-line
// arguments are ignored, as they always were.
#include <filesystem>
#include <thread>

#include "driver/show.h"
#include "host/desktop_host.h"
#include "tool/capture/png_file.h"

int main() {
  sav::DesktopHost host;
  host.SetScreenshotWriter(sav::WriteScanoutPng);  // F12
  int status = 0;
  std::thread guest([&host, &status] {
    status = sav::RunShow(host, std::filesystem::path("."));
    host.GuestFinished();
  });
  host.RunUi();
  guest.join();
  return status;
}
