// The VGA dump as a sink: records straight through, under a temporary name until the show ends.
#include "output/capture/sinks.h"
#include "output/capture/vga_dump.h"

namespace sav {

namespace {

class VgaDumpSink final : public CaptureSink {
 public:
  explicit VgaDumpSink(std::filesystem::path path) : path_(std::move(path)) {}

  bool Start(std::string* error) override { return writer_.Open(path_, error); }

  void AddFrame(const CapturedFrame& frame) override {
    writer_.Write(frame.scanout.video.data(), frame.scanout.dac.data());
  }

  void AddAudio(std::span<const int16_t>) override {}

  bool Finish(const CaptureEnd& end, std::string* error) override {
    if (end.abandoned) {
      writer_.Discard();
      return false;
    }
    return writer_.Close(error);
  }

 private:
  std::filesystem::path path_;
  VgaDumpWriter writer_;
};

}  // namespace

std::unique_ptr<CaptureSink> MakeVgaDumpSink(const std::filesystem::path& path) {
  return std::make_unique<VgaDumpSink>(path);
}

}  // namespace sav
