// The desktop: the show in an SDL2 window, its music on the audio device, its keys from the
// window. The one way a program plays a show on the desktop.
#pragma once

#include <functional>
#include <optional>

#include "host/desktop/presentation.h"
#include "host/dos_files.h"
#include "host/host.h"

namespace sav {

struct DesktopOptions {
  bool fullscreen = false;             // full screen from the start (else SAVILOMA_FULLSCREEN)
  std::optional<RenderChoice> render;  // the path to present by (else SAVILOMA_RENDER)
  // After a show that did not end by ESC, the window holds the last text screen until a key,
  // a click or the window's close, as DOS left the credits on the screen.
  bool wait_at_end = true;
  // The picture through the gentle filter: no second holds more than three flashes.
  bool gentle = false;
};

// How one show ended, as far as the desktop needs to know.
struct DesktopShowEnd {
  int status = 0;
  bool aborted = false;  // by ESC: the player ends at once
};
using DesktopShow = std::function<DesktopShowEnd(Host& host, const DemoFiles& demo)>;

// Runs `show` of `demo` on a guest thread of its own, on the desktop host, while the calling
// thread (the process's main thread, which the window system wants) runs the window: it opens
// for text mode once the console has something on it (when there is a display) or when the
// show sets mode 13h, and F12 saves the picture on screen as a PNG. A demo (a folder or a zip)
// dropped on the window ends the show as ESC does, or ends the hold, and plays next in the same
// window. Returns the status of the last show played.
int RunOnDesktop(const DemoFiles& demo, const DesktopOptions& options, const DesktopShow& show);

}  // namespace sav
