// The kinds of output a render can write, each a CaptureSink (see capture.h) made here and
// kept in a file of its own: the VGA dump (dump_sink.cpp), the WAV (wav_sink.cpp), the video
// (video_sink.cpp with its codecs in video_codec.cpp) and PNG pictures (png_sinks.cpp).
#pragma once

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/capture/capture.h"

namespace sav {

std::unique_ptr<CaptureSink> MakeVgaDumpSink(const std::filesystem::path& path);
std::unique_ptr<CaptureSink> MakeWavSink(const std::filesystem::path& path);

// Every scan-out as DIR/frame-NNNNNN.png (NNNNNN counts from 0, as the dump's records do).
std::unique_ptr<CaptureSink> MakeFramesSink(const std::filesystem::path& dir);

// The scan-outs current at given show times, each as DIR/at-SECONDS.png.
struct PictureTime {
  int64_t tick = 0;
  std::string label;  // the time as the user wrote it, for the file name
};
std::unique_ptr<CaptureSink> MakePicturesAtSink(const std::filesystem::path& dir,
                                                std::vector<PictureTime> times);

enum class VideoCodec {
  kAuto,     // from the container: FFV1 in .mkv, H.264 in .mp4, VP9 in .webm
  kX264Rgb,  // lossless H.264 in RGB, in .mkv
};

// How the lossy videos (.mp4, .webm) trade size for fidelity; .mkv is lossless whatever it says.
enum class VideoQuality {
  kArchive,  // indistinguishable from the exact scaling, frame by frame
  kShare,    // indistinguishable to a viewer at a third of the archive's size
  kSmall,    // the smallest file whose flaws a viewer has to look for
};

struct Rational {
  int num = 0;
  int den = 1;
};

struct VideoSettings {
  std::filesystem::path path;
  VideoCodec codec = VideoCodec::kAuto;
  VideoQuality quality = VideoQuality::kShare;
  // Output size; 0 x 0 takes the container's default (320x200 in .mkv, 1440x1080 otherwise).
  int width = 0;
  int height = 0;
  // Output frame rate; 0/1 keeps every scan-out.
  Rational fps;
};

// The containers a video can be written in, by the file's extension.
enum class VideoContainer { kNone, kMatroska, kMp4, kWebm };
inline VideoContainer ContainerFor(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".mkv") return VideoContainer::kMatroska;
  if (ext == ".mp4") return VideoContainer::kMp4;
  if (ext == ".webm") return VideoContainer::kWebm;
  return VideoContainer::kNone;
}

std::unique_ptr<CaptureSink> MakeVideoSink(const VideoSettings& settings);

}  // namespace sav
