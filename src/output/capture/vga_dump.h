// The VGA dump: every scan-out as 64,000 bytes of the frame buffer followed by the 768 DAC
// bytes (6-bit red, green, blue of entries 0..255), nothing else. Other tools read this format.
#pragma once

#include <cstdio>
#include <string>

#include "host/host.h"

namespace sav {

constexpr std::size_t kDumpRecordSize = kScreenBytes + 768;

class VgaDumpWriter {
 public:
  // Opens (truncates) `path`; ok() tells whether that worked.
  explicit VgaDumpWriter(const std::string& path);
  ~VgaDumpWriter();
  VgaDumpWriter(const VgaDumpWriter&) = delete;
  VgaDumpWriter& operator=(const VgaDumpWriter&) = delete;

  void Write(const VgaState& vga) { Write(vga.video.data(), vga.dac.data()); }
  // 64,000 bytes of frame buffer and 768 of DAC.
  void Write(const uint8_t* video, const uint8_t* dac);
  // Flushes and closes; false if any write failed.
  bool Close();
  bool ok() const { return file_ != nullptr && !failed_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

}  // namespace sav
