// SIGINT and SIGTERM as a request to stop the show, which the host turns into ESC at a moment
// of its own (the window thread, the virtual-time host's next wait), so the show ends by its
// ESC path with everything it wrote whole.
#pragma once

namespace sav {

// Installs the handlers (restarting interrupted reads) and forgets any earlier request.
void InstallStopSignals();
void RestoreStopSignals();
// True once for every request that came since the last call.
bool TakeStopRequest();

}  // namespace sav
