// The WAV as a sink: the music as it played, under a temporary name until the show ends.
#include <cerrno>
#include <cstring>

#include "output/capture/sinks.h"
#include "output/capture/wav_file.h"

namespace sav {

namespace {

class WavSink final : public CaptureSink {
 public:
  explicit WavSink(const std::filesystem::path& path) : staged_(StageOutput(path)) {}

  bool Start(std::string* error) override {
    if (wav_.Open(staged_.writing_path)) return true;
    *error = "cannot write '" + staged_.final_path.string() + "': " + std::strerror(errno);
    if (wav_.is_open()) wav_.Close();
    DiscardOutput(staged_);
    return false;
  }

  void AddFrame(const CapturedFrame&) override {}

  void AddAudio(std::span<const int16_t> interleaved) override {
    wav_.Write(interleaved.data(), interleaved.size() / 2);
  }

  bool Finish(const CaptureEnd& end, std::string* error) override {
    return FinishOutput(staged_, wav_.is_open() && wav_.Close(), end, error);
  }

 private:
  StagedPath staged_;
  WavFile wav_;
};

}  // namespace

std::unique_ptr<CaptureSink> MakeWavSink(const std::filesystem::path& path) {
  return std::make_unique<WavSink>(path);
}

}  // namespace sav
