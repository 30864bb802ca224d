// A video's sound: the show's 44,100 Hz 16-bit stereo resampled into the audio encoder's
// format and rate, gathered into the frames of the size the encoder takes, and stamped in its
// samples from the first on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "output/av_support.h"

namespace sav {

class AudioFeed {
 public:
  // `send` hands a frame to the encoder (null: the end); false when that failed (and said why).
  using Send = std::function<bool(AVFrame* samples)>;
  // Reports a failure (one line, why); returns false.
  using Fail = std::function<bool(const std::string& why)>;

  // For `encoder`, the first sample stamped `first_pts`. False, with why, when it cannot be.
  bool Open(AVCodecContext* encoder, int64_t first_pts, std::string* why);
  // The show's samples, as many whole frames as there are sent on.
  void Push(std::span<const int16_t> interleaved, const Send& send, const Fail& fail);
  // What the resampler still holds, then the partial last frame.
  bool Flush(const Send& send, const Fail& fail);

 private:
  bool SendFrames(bool flush, const Send& send, const Fail& fail);
  struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
  };
  struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
  };
  AVCodecContext* encoder_ = nullptr;
  std::unique_ptr<SwrContext, SwrFree> resampler_;
  std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
  AvFrame samples_;
  int64_t pts_ = 0;
};

}  // namespace sav
