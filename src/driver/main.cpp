// saviloma: plays the demo in the current directory in a window, with sound.
//
// The player's procedures run on a guest thread of their own (the main flow of the DOS
// program); this thread runs the window, as the machine around the program. Command-line
// arguments are ignored, as they always were, except --version, which packagers and bug
// reports need.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "driver/show.h"
#include "host/console.h"
#include "host/desktop_host.h"
#include "saviloma_version.h"
#include "tool/capture/png_file.h"

int main(int argc, char** argv) {
  sav::HoldStandardDescriptors();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("saviloma %s\n", SAVILOMA_VERSION_TEXT);
      return 0;
    }
  }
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
