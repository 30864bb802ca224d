#include "host/desktop/keys.h"

#include <array>

namespace sav {

namespace {

constexpr uint16_t kExtended = 0x100;  // the key sends 0xE0 before its code

// SDL's scan codes are USB HID usages; the table maps them onto set 1, indexed by usage.
constexpr std::array<uint16_t, SDL_NUM_SCANCODES> BuildSet1Table() {
  std::array<uint16_t, SDL_NUM_SCANCODES> t{};
  // Letters in HID order (A..Z) against their places on the PC keyboard.
  constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = kLetters[i];
  // HID runs 1..9, 0; set 1 runs 1..9, 0 from 0x02 upward, the same order.
  for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_1 + i] = static_cast<uint16_t>(0x02 + i);
  for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<uint16_t>(0x3B + i);
  t[SDL_SCANCODE_F11] = 0x57;
  t[SDL_SCANCODE_F12] = 0x58;

  t[SDL_SCANCODE_ESCAPE] = 0x01;
  t[SDL_SCANCODE_MINUS] = 0x0C;
  t[SDL_SCANCODE_EQUALS] = 0x0D;
  t[SDL_SCANCODE_BACKSPACE] = 0x0E;
  t[SDL_SCANCODE_TAB] = 0x0F;
  t[SDL_SCANCODE_LEFTBRACKET] = 0x1A;
  t[SDL_SCANCODE_RIGHTBRACKET] = 0x1B;
  t[SDL_SCANCODE_RETURN] = 0x1C;
  t[SDL_SCANCODE_LCTRL] = 0x1D;
  t[SDL_SCANCODE_SEMICOLON] = 0x27;
  t[SDL_SCANCODE_APOSTROPHE] = 0x28;
  t[SDL_SCANCODE_GRAVE] = 0x29;
  t[SDL_SCANCODE_LSHIFT] = 0x2A;
  t[SDL_SCANCODE_BACKSLASH] = 0x2B;
  t[SDL_SCANCODE_NONUSHASH] = 0x2B;  // the same key position on ISO boards
  t[SDL_SCANCODE_COMMA] = 0x33;
  t[SDL_SCANCODE_PERIOD] = 0x34;
  t[SDL_SCANCODE_SLASH] = 0x35;
  t[SDL_SCANCODE_RSHIFT] = 0x36;
  t[SDL_SCANCODE_KP_MULTIPLY] = 0x37;
  t[SDL_SCANCODE_LALT] = 0x38;
  t[SDL_SCANCODE_SPACE] = 0x39;
  t[SDL_SCANCODE_CAPSLOCK] = 0x3A;
  t[SDL_SCANCODE_NUMLOCKCLEAR] = 0x45;
  t[SDL_SCANCODE_SCROLLLOCK] = 0x46;
  t[SDL_SCANCODE_KP_7] = 0x47;
  t[SDL_SCANCODE_KP_8] = 0x48;
  t[SDL_SCANCODE_KP_9] = 0x49;
  t[SDL_SCANCODE_KP_MINUS] = 0x4A;
  t[SDL_SCANCODE_KP_4] = 0x4B;
  t[SDL_SCANCODE_KP_5] = 0x4C;
  t[SDL_SCANCODE_KP_6] = 0x4D;
  t[SDL_SCANCODE_KP_PLUS] = 0x4E;
  t[SDL_SCANCODE_KP_1] = 0x4F;
  t[SDL_SCANCODE_KP_2] = 0x50;
  t[SDL_SCANCODE_KP_3] = 0x51;
  t[SDL_SCANCODE_KP_0] = 0x52;
  t[SDL_SCANCODE_KP_PERIOD] = 0x53;
  t[SDL_SCANCODE_NONUSBACKSLASH] = 0x56;
  t[SDL_SCANCODE_INTERNATIONAL1] = 0x73;
  t[SDL_SCANCODE_INTERNATIONAL3] = 0x7D;

  // The 101-key board's additions reuse codes of the older board behind the 0xE0 prefix.
  t[SDL_SCANCODE_KP_ENTER] = kExtended | 0x1C;
  t[SDL_SCANCODE_RCTRL] = kExtended | 0x1D;
  t[SDL_SCANCODE_KP_DIVIDE] = kExtended | 0x35;
  t[SDL_SCANCODE_RALT] = kExtended | 0x38;
  t[SDL_SCANCODE_HOME] = kExtended | 0x47;
  t[SDL_SCANCODE_UP] = kExtended | 0x48;
  t[SDL_SCANCODE_PAGEUP] = kExtended | 0x49;
  t[SDL_SCANCODE_LEFT] = kExtended | 0x4B;
  t[SDL_SCANCODE_RIGHT] = kExtended | 0x4D;
  t[SDL_SCANCODE_END] = kExtended | 0x4F;
  t[SDL_SCANCODE_DOWN] = kExtended | 0x50;
  t[SDL_SCANCODE_PAGEDOWN] = kExtended | 0x51;
  t[SDL_SCANCODE_INSERT] = kExtended | 0x52;
  t[SDL_SCANCODE_DELETE] = kExtended | 0x53;
  t[SDL_SCANCODE_LGUI] = kExtended | 0x5B;
  t[SDL_SCANCODE_RGUI] = kExtended | 0x5C;
  t[SDL_SCANCODE_APPLICATION] = kExtended | 0x5D;
  return t;
}

constexpr std::array<uint16_t, SDL_NUM_SCANCODES> kSet1 = BuildSet1Table();

}  // namespace

std::size_t KeyBytes(SDL_Scancode scancode, bool pressed, uint8_t (&out)[kMaxKeyBytes]) {
  // Two keys send sequences of their own rather than one prefixed code.
  if (scancode == SDL_SCANCODE_PAUSE) {
    if (!pressed) return 0;  // Pause has no break code: its make already ends in breaks
    constexpr uint8_t kPause[6] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    for (std::size_t i = 0; i < 6; ++i) out[i] = kPause[i];
    return 6;
  }
  if (scancode == SDL_SCANCODE_PRINTSCREEN) {
    // A fake left Shift around the code, as the board sends it with no modifier held.
    const uint8_t make[4] = {0xE0, 0x2A, 0xE0, 0x37};
    const uint8_t brk[4] = {0xE0, 0xB7, 0xE0, 0xAA};
    for (std::size_t i = 0; i < 4; ++i) out[i] = pressed ? make[i] : brk[i];
    return 4;
  }
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  const uint16_t entry = kSet1[scancode];
  if (entry == 0) return 0;
  std::size_t n = 0;
  if ((entry & kExtended) != 0) out[n++] = 0xE0;
  const auto code = static_cast<uint8_t>(entry & 0x7F);
  out[n++] = pressed ? code : static_cast<uint8_t>(code | 0x80);
  return n;
}

}  // namespace sav
