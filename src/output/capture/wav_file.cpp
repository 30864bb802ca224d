#include "output/capture/wav_file.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace sav {

namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr uint32_t kBytesPerFrame = 4;
// RIFF sizes are 32 bits: a longer stream keeps its samples, and its header says as much of
// it as fits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

std::array<uint8_t, kHeaderBytes> Header(int rate, uint64_t frames) {
  const auto data = static_cast<uint32_t>(std::min(frames * kBytesPerFrame, kMaxDataBytes));
  const auto sample_rate = static_cast<uint32_t>(rate);
  std::array<uint8_t, kHeaderBytes> h{};
  uint8_t* p = h.data();
  std::copy_n("RIFF", 4, p);
  Put32(p + 4, data + kHeaderBytes - 8);
  std::copy_n("WAVEfmt ", 8, p + 8);
  Put32(p + 16, 16);  // format chunk size
  Put16(p + 20, 1);   // PCM
  Put16(p + 22, 2);   // channels
  Put32(p + 24, sample_rate);
  Put32(p + 28, sample_rate * kBytesPerFrame);
  Put16(p + 32, kBytesPerFrame);
  Put16(p + 34, 16);  // bits per sample
  std::copy_n("data", 4, p + 36);
  Put32(p + 40, data);
  return h;
}

}  // namespace

WavFile::~WavFile() {
  if (file_ != nullptr) Close();
}

bool WavFile::Open(const std::filesystem::path& path, std::string* error, int rate) {
  if (file_ != nullptr) Close();
  rate_ = rate;
  frames_ = 0;
  failed_ = false;
  if (!output_.Open(path, error)) return false;
  file_ = output_.Stream();
  const auto header = Header(rate_, 0);
  if (file_ == nullptr || std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    output_.NoteWriteError(errno);
    file_ = nullptr;
    return output_.Commit(error);  // fails, and says why
  }
  return true;
}

bool WavFile::Write(const int16_t* interleaved, std::size_t frames) {
  if (file_ == nullptr || failed_) return false;
  // Little-endian on every machine, a block at a time.
  std::array<uint8_t, 4096> block{};
  const std::size_t samples = frames * 2;
  for (std::size_t done = 0; done < samples;) {
    const std::size_t n = std::min(samples - done, block.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
      Put16(&block[2 * i], static_cast<uint16_t>(interleaved[done + i]));
    }
    if (std::fwrite(block.data(), 1, 2 * n, file_) != 2 * n) {
      output_.NoteWriteError(errno);
      failed_ = true;
      return false;
    }
    done += n;
  }
  frames_ += frames;
  return true;
}

bool WavFile::Close(std::string* error) {
  if (file_ == nullptr) {
    if (error != nullptr && error->empty()) *error = "the WAV file is not open";
    return false;
  }
  // A device or a pipe cannot seek back to the header: it keeps the one for an empty stream,
  // as a reader of a stream expects.
  if (!output_.direct()) {
    const auto header = Header(rate_, frames_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
      output_.NoteWriteError(errno);
    }
  }
  file_ = nullptr;
  return output_.Commit(error);
}

void WavFile::Discard() {
  file_ = nullptr;
  output_.Discard();
}

}  // namespace sav
