/*
 * Turns the host's scan codes into a table of held keys and latches the abort request that
 * CheckAbort later turns into an AbortShow exception.
 */
#include "keyboard/keyboard.h"

namespace sav {

KeyboardState Keyboard;

void ResetKeyboard() {
  for (auto& k : Keyboard.key_down) k.store(0, std::memory_order_relaxed);
  Keyboard.abort_requested.store(false, std::memory_order_relaxed);
  Keyboard.installed = false;
}

void KeyboardHandler(uint8_t byte) {
  // Bit 7 marks a release: 0x1E sets entry 0x1E, 0x9E clears it.
  if (byte < 0x80) {
    Keyboard.key_down[byte].store(1, std::memory_order_relaxed);
  } else {
    Keyboard.key_down[byte - 0x80].store(0, std::memory_order_relaxed);
  }
  // Releasing ESC leaves the request raised; ResetKeyboard lowers it.
  if (Keyboard.key_down[1].load(std::memory_order_relaxed) != 0) {
    Keyboard.abort_requested.store(true, std::memory_order_relaxed);
  }
}

void AbortDemo() {
  throw AbortShow{};
}

}  // namespace sav

namespace sav {

void InstallKeyboardHandler() {
  CurrentHost().SetKeyHandler(&KeyboardHandler);
  Keyboard.installed = true;
}

void RestoreKeyboardHandler() {
  if (!Keyboard.installed) return;
  CurrentHost().SetKeyHandler(nullptr);
  Keyboard.installed = false;
}

}  // namespace sav
