// saviloma-tool render: the player on the virtual-time host.
#pragma once

#include "tool/render_options.h"

namespace sav {

// Runs the show and returns the player's exit status (or 1 when an output file failed).
int RunRender(const RenderOptions& options);

}  // namespace sav
