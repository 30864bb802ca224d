#include "output/capture/vga_dump.h"

namespace sav {

VgaDumpWriter::VgaDumpWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  // A large buffer: records arrive at 70 a second of show and are written straight through.
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

VgaDumpWriter::~VgaDumpWriter() {
  Close();
}

void VgaDumpWriter::Write(const uint8_t* video, const uint8_t* dac) {
  if (file_ == nullptr || failed_) return;
  constexpr std::size_t kDacBytes = kDumpRecordSize - kScreenBytes;
  if (std::fwrite(video, 1, kScreenBytes, file_) != kScreenBytes ||
      std::fwrite(dac, 1, kDacBytes, file_) != kDacBytes) {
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
