#include "output/capture/vga_dump.h"

#include <cerrno>

namespace sav {

bool VgaDumpWriter::Open(const std::filesystem::path& path, std::string* error) {
  stream_ = nullptr;
  if (!file_.Open(path, error)) return false;
  stream_ = file_.Stream();
  if (stream_ == nullptr) return file_.Commit(error);  // says why
  // A large buffer: records arrive at 70 a second of show and are written straight through.
  std::setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
  return true;
}

void VgaDumpWriter::Write(const uint8_t* video, const uint8_t* dac) {
  if (stream_ == nullptr) return;
  constexpr std::size_t kDacBytes = kDumpRecordSize - kScreenBytes;
  if (std::fwrite(video, 1, kScreenBytes, stream_) != kScreenBytes ||
      std::fwrite(dac, 1, kDacBytes, stream_) != kDacBytes) {
    file_.NoteWriteError(errno);
    stream_ = nullptr;  // the rest would fail too
  }
}

bool VgaDumpWriter::Close(std::string* error) {
  stream_ = nullptr;
  return file_.Commit(error);
}

}  // namespace sav
