/*
 * Holds the screen's global state and changes it in memory, calling the host just to switch modes
 * and wait for a retrace. Fills and uploads of the DAC go through SetDacEntry, so an observer sees
 * their writes in order.
 */
#include "screen/vga.h"

#include <cstring>
#include <new>

namespace sav {

ScreenState Screen;

namespace {
constexpr std::align_val_t kBufferAlignment{4096};
}  // namespace

// Must pass the alignment NewBuffer allocated with; a plain delete would be undefined behaviour.
void BufferDeleter::operator()(Buffer* buffer) const {
  ::operator delete(buffer, kBufferAlignment);
}

BufferPtr NewBuffer() {
  void* memory = ::operator new(sizeof(Buffer), kBufferAlignment);
  // Without an initialiser the bytes start indeterminate: write them before reading.
  return BufferPtr(new (memory) Buffer);
}

namespace {
DacWriteObserver dac_observer = nullptr;
}  // namespace

// Zeroes the DAC without telling the observer, which stays set. PictureBuf and the work buffer
// accessors dereference null until new buffers are assigned.
void ResetScreen() {
  Screen.vga = VgaState{};
  Screen.picture_buf.reset();
  Screen.work_buf_a.reset();
  Screen.work_buf_b.reset();
  Screen.palette.fill(0);
  Screen.fade_palette.fill(0);
}

void SetVideoMode(uint8_t mode) {
  // Setting a mode clears video memory, as the BIOS does.
  Screen.vga.video.fill(0);
  CurrentHost().SetVideoMode(mode, Screen.vga);
}

void SetDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t* entry = &Screen.vga.dac[std::size_t{index} * 3];
  entry[0] = red;
  entry[1] = green;
  entry[2] = blue;
  if (dac_observer != nullptr) dac_observer(index, red, green, blue);
}

void FillDac(uint8_t red, uint8_t green, uint8_t blue) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and loop forever.
  for (int i = 0; i < 256; ++i) SetDacEntry(static_cast<uint8_t>(i), red, green, blue);
}

void UploadColours(const PaletteBytes& colours) {
  for (std::size_t i = 0; i < 256; ++i) {
    SetDacEntry(static_cast<uint8_t>(i), colours[i * 3], colours[i * 3 + 1], colours[i * 3 + 2]);
  }
}

void UploadPalette() { UploadColours(Screen.palette); }

void CopyBuffer(const Buffer& source, Buffer& destination) {
  std::memmove(destination.data(), source.data(), kBufferSize);
}

void ClearBuffer(Buffer& buffer) {
  buffer.fill(0);
}

void WaitRetrace() {
  CurrentHost().WaitRetrace();
}

void SetDacWriteObserver(DacWriteObserver observer) {
  dac_observer = observer;
}

}  // namespace sav
