#include "host/desktop/desktop.h"

#include <thread>

#include "host/desktop/desktop_host.h"
#include "output/png_file.h"

namespace sav {

int RunOnDesktop(const std::function<int(Host&)>& show) {
  DesktopHost host;
  host.SetScreenshotWriter(WriteScanoutPng);
  int status = 0;
  std::thread guest([&host, &status, &show] {
    status = show(host);
    host.GuestFinished();  // also after a failure: RunUi returns only then
  });
  host.RunUi();
  guest.join();
  return status;
}

}  // namespace sav
