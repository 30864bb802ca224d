// saviloma: plays the demo in the current directory in a window, with sound.
//
// The player's procedures (RunShow, src/driver/main.cpp) run on a guest thread of their own,
// as the main flow of the DOS program; this thread runs the window, as the machine around the
// program. Command-line arguments are ignored, except --version, which packagers and bug
// reports need.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "driver/main.h"
#include "host/console.h"
#include "host/desktop/desktop.h"
#include "saviloma_version.h"

int main(int argc, char** argv) {
  sav::HoldStandardDescriptors();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("saviloma %s\n", SAVILOMA_VERSION_TEXT);
      return 0;
    }
  }
  return sav::RunOnDesktop(
      [](sav::Host& host) { return sav::RunShow(host, std::filesystem::path(".")); });
}
