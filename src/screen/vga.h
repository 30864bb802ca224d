// Mode 13h as the player sees it: the work buffers, the frame buffer, the DAC and the palettes,
// and the low-level operations every scene is made of.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "host/host.h"

namespace sav {

// 65,536 bytes addressed by a 16-bit offset; offsets 0..63,999 are a 320x200 image.
using Buffer = std::array<uint8_t, kBufferSize>;
// 256 entries of red, green, blue, each 0..63.
using PaletteBytes = std::array<uint8_t, 768>;

// Work buffers are page-aligned: two 64 KB copies whose source and destination sit a few bytes
// past a 4 KB boundary from each other run many times slower on some processors, and that is
// just where consecutive heap blocks land.
struct BufferDeleter {
  void operator()(Buffer* buffer) const;
};
using BufferPtr = std::unique_ptr<Buffer, BufferDeleter>;
BufferPtr NewBuffer();

// The screen's state, in one place. VideoSeg and the DAC live in `vga`, which the host scans
// out; the work buffers are taken at start-up and released at the end.
struct ScreenState {
  VgaState vga;
  BufferPtr picture_buf;
  BufferPtr work_buf_a;
  BufferPtr work_buf_b;
  PaletteBytes palette{};
  PaletteBytes fade_palette{};
};
extern ScreenState Screen;

// The player's names for them.
inline Buffer& VideoSeg() {
  return Screen.vga.video;
}
inline Buffer& PictureBuf() {
  return *Screen.picture_buf;
}
inline Buffer& WorkBufA() {
  return *Screen.work_buf_a;
}
inline Buffer& WorkBufB() {
  return *Screen.work_buf_b;
}
inline PaletteBytes& Palette() {
  return Screen.palette;
}
inline PaletteBytes& FadePalette() {
  return Screen.fade_palette;
}

// Clears all screen state back to program start (no buffers, everything zero).
void ResetScreen();

void SetVideoMode(uint8_t mode);
void SetDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void FillDac(uint8_t red, uint8_t green, uint8_t blue);
void UploadPalette();
// All 256 entries of `colours`, each written with its own index, 0 first.
void UploadColours(const PaletteBytes& colours);
void CopyBuffer(const Buffer& source, Buffer& destination);
void ClearBuffer(Buffer& buffer);
void WaitRetrace();

// Tests watch the order of DAC writes through this; nullptr (the default) watches nothing.
using DacWriteObserver = void (*)(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void SetDacWriteObserver(DacWriteObserver observer);

}  // namespace sav
