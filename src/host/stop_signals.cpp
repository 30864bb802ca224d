#include "host/stop_signals.h"

#include <atomic>
#include <csignal>

namespace sav {

namespace {

// The signal handler may touch nothing but this; the window thread acts on it.
std::atomic<bool> stop_signal{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction saved_sigint;
struct sigaction saved_sigterm;

extern "C" void OnStopSignal(int) {
  stop_signal.store(true);
}

}  // namespace

void InstallStopSignals() {
  stop_signal.store(false);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // reads of the demo's files must not fail with EINTR
  sigaction(SIGINT, &action, &saved_sigint);
  sigaction(SIGTERM, &action, &saved_sigterm);
}

void RestoreStopSignals() {
  sigaction(SIGINT, &saved_sigint, nullptr);
  sigaction(SIGTERM, &saved_sigterm, nullptr);
}

bool TakeStopRequest() {
  return stop_signal.exchange(false);
}

}  // namespace sav
