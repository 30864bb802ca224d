// A 16-bit stereo PCM WAV file written as the audio streams in; the header's sizes are filled
// in when the file is closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "output/staged_file.h"

namespace sav {

// Written through a StagedFile: the file is at its name, whole, once closed.
class WavFile {
 public:
  WavFile() = default;
  ~WavFile();  // closes (and patches the header) if still open, ignoring failures
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Opens the output and writes a header for an empty stream; false, with why in `error`.
  bool Open(const std::filesystem::path& path, std::string* error = nullptr, int rate = kAudioRate);
  // Appends interleaved left/right frames. Once a write fails, every later call fails too.
  bool Write(const int16_t* interleaved, std::size_t frames);
  // Patches the header and completes the file at its name. True when every write and the
  // close succeeded; otherwise nothing is left there and `error` says why.
  bool Close(std::string* error = nullptr);
  // Removes what was written.
  void Discard();

  bool is_open() const { return file_ != nullptr; }
  uint64_t frames() const { return frames_; }

 private:
  StagedFile output_;
  std::FILE* file_ = nullptr;
  int rate_ = kAudioRate;
  uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace sav
