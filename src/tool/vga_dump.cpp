#include "tool/vga_dump.h"

namespace sav {

VgaDumpWriter::VgaDumpWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  // A large buffer: records arrive at 70 a second of show and are written straight through.
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

VgaDumpWriter::~VgaDumpWriter() {
  Close();
}

void VgaDumpWriter::Write(const VgaState& vga) {
  if (file_ == nullptr || failed_) return;
  if (std::fwrite(vga.video.data(), 1, kScreenBytes, file_) != kScreenBytes ||
      std::fwrite(vga.dac.data(), 1, vga.dac.size(), file_) != vga.dac.size()) {
    failed_ = true;
  }
}

bool VgaDumpWriter::Close() {
  if (file_ == nullptr) return !failed_;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

}  // namespace sav
