// The keyboard during the show: a table of held keys and the abort request that ESC raises.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "host/host.h"

namespace sav {

struct KeyboardState {
  // Indexed by scan code set 1; 1 while the key is held. Only ESC's entry is ever read.
  std::array<std::atomic<uint8_t>, 128> key_down{};
  // Raised by the handler, never lowered during a show.
  std::atomic<bool> abort_requested{false};
  bool installed = false;
};
extern KeyboardState Keyboard;

// Thrown by AbortDemo; the show's entry catches it and runs the ESC shut-down.
struct AbortShow {};

void ResetKeyboard();  // KeyDown cleared, no request, not installed
void InstallKeyboardHandler();
void RestoreKeyboardHandler();  // does nothing when not installed
void KeyboardHandler(uint8_t byte);

[[noreturn]] void AbortDemo();
inline void CheckAbort() {
  if (Keyboard.abort_requested.load(std::memory_order_relaxed)) AbortDemo();
}

}  // namespace sav
