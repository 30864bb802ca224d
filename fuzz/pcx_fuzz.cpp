// The PCX decoder on any bytes, at the size the player asks for and at small odd sizes whose
// runs spill across line ends and wrap the buffer's offset.
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/dos_files.h"
#include "screen/pcx.h"
#include "screen/vga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static sav::BufferPtr destination = sav::NewBuffer();
  const std::span<const uint8_t> file(data, size);
  try {
    sav::DecodePcx(file, *destination, 320, 200);
    // The file's own header is ignored by the decoder; here it chooses a second size.
    if (size >= 12) {
      const auto width = static_cast<uint16_t>((data[8] | data[9] << 8) % 700);
      const auto height = static_cast<uint16_t>((data[10] | data[11] << 8) % 300);
      sav::DecodePcx(file, *destination, width, height);
    }
  } catch (const sav::DosError&) {
    // Not expected from memory, but a report is an orderly outcome.
  }
  return 0;
}
