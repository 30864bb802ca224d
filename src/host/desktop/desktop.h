// The desktop: the show in an SDL2 window, its music on the audio device, its keys from the
// window. The one way a program plays a show on the desktop.
#pragma once

#include <functional>

#include "host/host.h"

namespace sav {

// Runs `show` on a guest thread of its own, on the desktop host, while the calling thread
// (the process's main thread, which the window system wants) runs the window: it opens when
// the show sets mode 13h, closes when it leaves it, and F12 saves the picture on screen as a
// PNG. Returns what `show` returned.
int RunOnDesktop(const std::function<int(Host&)>& show);

}  // namespace sav
