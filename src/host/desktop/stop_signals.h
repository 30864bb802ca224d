// SIGINT and SIGTERM as a request to stop the show, which the window thread turns into ESC.
#pragma once

namespace sav {

// Installs the handlers (restarting interrupted reads) and forgets any earlier request.
void InstallStopSignals();
void RestoreStopSignals();
// True once for every request that came since the last call.
bool TakeStopRequest();

}  // namespace sav
