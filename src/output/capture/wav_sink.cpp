// The WAV as a sink: the music as it played, under a temporary name until the show ends.
#include "output/capture/sinks.h"
#include "output/capture/wav_file.h"

namespace sav {

namespace {

class WavSink final : public CaptureSink {
 public:
  explicit WavSink(std::filesystem::path path) : path_(std::move(path)) {}

  bool Start(std::string* error) override { return wav_.Open(path_, error); }

  void AddFrame(const CapturedFrame&) override {}

  void AddAudio(std::span<const int16_t> interleaved) override {
    wav_.Write(interleaved.data(), interleaved.size() / 2);
  }

  bool Finish(const CaptureEnd& end, std::string* error) override {
    if (end.abandoned) {
      wav_.Discard();
      return false;
    }
    return wav_.Close(error);
  }

 private:
  std::filesystem::path path_;
  WavFile wav_;
};

}  // namespace

std::unique_ptr<CaptureSink> MakeWavSink(const std::filesystem::path& path) {
  return std::make_unique<WavSink>(path);
}

}  // namespace sav
