// A 16-bit stereo PCM WAV file written as the audio streams in; the header's sizes are filled
// in when the file is closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "host/host.h"

namespace sav {

class WavFile {
 public:
  WavFile() = default;
  ~WavFile();  // closes (and patches the header) if still open, ignoring failures
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Creates or truncates the file and writes a header for an empty stream.
  bool Open(const std::filesystem::path& path, int rate = kAudioRate);
  // Appends interleaved left/right frames. Once a write fails, every later call fails too.
  bool Write(const int16_t* interleaved, std::size_t frames);
  // Patches the header and closes. True when every write and the close succeeded.
  bool Close();

  bool is_open() const { return file_ != nullptr; }
  uint64_t frames() const { return frames_; }

 private:
  std::FILE* file_ = nullptr;
  int rate_ = kAudioRate;
  uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace sav
