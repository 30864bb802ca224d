// The encoders behind a video: which codec, pixel format and settings each container gets.
// The container writer (video_sink.cpp) knows nothing of codecs beyond what is opened here.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "output/av_support.h"
#include "output/capture/sinks.h"

namespace sav {

struct VideoEncoderRequest {
  VideoContainer container = VideoContainer::kMatroska;
  VideoCodec codec = VideoCodec::kAuto;
  VideoQuality quality = VideoQuality::kShare;  // of .mp4 and .webm
  int width = 0;
  int height = 0;
  AVRational sample_aspect{1, 1};  // of a pixel: 5:6 for the raw 320x200 frame buffer
  AVRational time_base{1, 1};      // of the frames' timestamps
  AVRational frame_rate{1, 1};     // the constant rate they come at
  bool global_header = false;      // the container wants the codec's headers apart
};

// Opens the video encoder; its pix_fmt says what the frames must be (0RGB32 or YUV420P).
// On failure: null, and why in `error`.
CodecContext OpenVideoEncoder(const VideoEncoderRequest& request, std::string* error);
// Opens the audio encoder for the container: FLAC in .mkv, AAC in .mp4, Opus in .webm.
CodecContext OpenAudioEncoder(VideoContainer container, bool global_header, std::string* error);

}  // namespace sav
