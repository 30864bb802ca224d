// The VGA dump: every scan-out as 64,000 bytes of the frame buffer followed by the 768 DAC
// bytes (6-bit red, green, blue of entries 0..255), nothing else. Other tools read this format.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "output/staged_file.h"

namespace sav {

constexpr std::size_t kDumpRecordSize = kScreenBytes + 768;

// Writes a dump through a StagedFile: whole at its name once closed, or not there at all.
class VgaDumpWriter {
 public:
  VgaDumpWriter() = default;
  VgaDumpWriter(const VgaDumpWriter&) = delete;
  VgaDumpWriter& operator=(const VgaDumpWriter&) = delete;

  // Opens the dump; false, with why in `error`, when it cannot be written.
  bool Open(const std::filesystem::path& path, std::string* error);
  void Write(const VgaState& vga) { Write(vga.video.data(), vga.dac.data()); }
  // 64,000 bytes of frame buffer and 768 of DAC.
  void Write(const uint8_t* video, const uint8_t* dac);
  // Completes the dump at its name. False, with why, if any write failed.
  bool Close(std::string* error);
  // Removes what was written.
  void Discard() { file_.Discard(); }

 private:
  StagedFile file_;
  std::FILE* stream_ = nullptr;
};

}  // namespace sav
