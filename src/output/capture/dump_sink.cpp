// The VGA dump as a sink: records straight through, under a temporary name until the show ends.
#include <cerrno>
#include <cstring>

#include "output/capture/sinks.h"
#include "output/capture/vga_dump.h"

namespace sav {

namespace {

class VgaDumpSink final : public CaptureSink {
 public:
  explicit VgaDumpSink(const std::filesystem::path& path) : staged_(StageOutput(path)) {}

  bool Start(std::string* error) override {
    writer_ = std::make_unique<VgaDumpWriter>(staged_.writing_path.string());
    if (writer_->ok()) return true;
    *error = "cannot write '" + staged_.final_path.string() + "': " + std::strerror(errno);
    writer_.reset();
    return false;
  }

  void AddFrame(const CapturedFrame& frame) override {
    writer_->Write(frame.scanout.video.data(), frame.scanout.dac.data());
  }

  void AddAudio(std::span<const int16_t>) override {}

  bool Finish(const CaptureEnd& end, std::string* error) override {
    return FinishOutput(staged_, writer_ && writer_->Close(), end, error);
  }

 private:
  StagedPath staged_;
  std::unique_ptr<VgaDumpWriter> writer_;
};

}  // namespace

std::unique_ptr<CaptureSink> MakeVgaDumpSink(const std::filesystem::path& path) {
  return std::make_unique<VgaDumpSink>(path);
}

}  // namespace sav
