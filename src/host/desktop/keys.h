// PC keyboard bytes for the desktop's key events: scan code set 1, as port 0x60 delivered them.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstddef>
#include <cstdint>

namespace sav {

// The longest sequence one key event produces (Print Screen's make: E0 2A E0 37; Pause: six).
constexpr std::size_t kMaxKeyBytes = 6;

// Writes the bytes a PC keyboard sends when `scancode` goes down (`pressed`) or up into `out`
// and returns how many; 0 for a key the PC keyboard does not have. Extended keys are preceded
// by 0xE0; a break code is the make code with bit 7 set.
std::size_t KeyBytes(SDL_Scancode scancode, bool pressed, uint8_t (&out)[kMaxKeyBytes]);

}  // namespace sav
