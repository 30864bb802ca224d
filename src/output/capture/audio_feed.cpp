/*
 * Converts interleaved 16-bit stereo to the encoder's sample format, rate and layout, and hands it
 * on in frames of the size the codec takes. Open must succeed before Push or Flush. Push queues
 * converted samples in a FIFO and sends the full frames it then holds; Flush adds the resampler's
 * tail and sends the rest, the last frame possibly short.
 */
#include "output/capture/audio_feed.h"

#include <algorithm>

#include "host/host.h"

namespace sav {

namespace {

// Audio frames a lossless codec that takes any size gets at once.
constexpr int kAudioFrameSize = 4096;

}  // namespace

bool AudioFeed::Open(AVCodecContext* encoder, int64_t first_pts, std::string* why) {
  encoder_ = encoder;
  pts_ = first_pts;
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  SwrContext* swr = nullptr;
  int rc = swr_alloc_set_opts2(&swr, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                               &stereo, AV_SAMPLE_FMT_S16, kAudioRate, 0, nullptr);
  if (rc < 0 || swr == nullptr || (rc = swr_init(swr)) < 0) {
    swr_free(&swr);
    *why = "cannot convert the audio: " + AvErrorText(rc);
    return false;
  }
  resampler_.reset(swr);
  // Only the starting capacity, since Push grows the FIFO. A frame_size of 0 means the codec takes
  // any size; SendFrames makes the same choice.
  const int frame_size = encoder->frame_size > 0 ? encoder->frame_size : kAudioFrameSize;
  fifo_.reset(av_audio_fifo_alloc(encoder->sample_fmt, 2, frame_size));
  samples_.reset(av_frame_alloc());
  if (!fifo_ || !samples_) {
    *why = "out of memory";
    return false;
  }
  return true;
}

void AudioFeed::Push(std::span<const int16_t> interleaved, const Send& send, const Fail& fail) {
  const auto* in = reinterpret_cast<const uint8_t*>(interleaved.data());
  const int count = static_cast<int>(interleaved.size() / 2);
  // An upper bound that counts samples the resampler still holds from earlier calls, so the FIFO
  // and the scratch frame both have room for the result.
  const int room = swr_get_out_samples(resampler_.get(), count);
  if (room < 0 || av_audio_fifo_realloc(fifo_.get(), av_audio_fifo_size(fifo_.get()) + room) < 0) {
    fail("out of memory");
    return;
  }
  // Convert straight into the FIFO's free space through a scratch frame.
  samples_->format = encoder_->sample_fmt;
  samples_->nb_samples = room;
  av_channel_layout_copy(&samples_->ch_layout, &encoder_->ch_layout);
  if (av_frame_get_buffer(samples_.get(), 0) < 0) {
    fail("out of memory");
    return;
  }
  const int done = swr_convert(resampler_.get(), samples_->data, room, &in, count);
  if (done < 0) {
    fail(AvErrorText(done));
    return;
  }
  av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples_->data), done);
  av_frame_unref(samples_.get());
  SendFrames(false, send, fail);
}

bool AudioFeed::Flush(const Send& send, const Fail& fail) {
  samples_->format = encoder_->sample_fmt;
  samples_->nb_samples = 4096;
  av_channel_layout_copy(&samples_->ch_layout, &encoder_->ch_layout);
  if (av_frame_get_buffer(samples_.get(), 0) >= 0) {
    // Null input makes the resampler give up the samples it was holding back.
    const int done = swr_convert(resampler_.get(), samples_->data, 4096, nullptr, 0);
    if (done > 0) av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples_->data), done);
  }
  av_frame_unref(samples_.get());
  return SendFrames(true, send, fail);
}

bool AudioFeed::SendFrames(bool flush, const Send& send, const Fail& fail) {
  const int frame_size = encoder_->frame_size > 0 ? encoder_->frame_size : kAudioFrameSize;
  // With frames of 1024, 2500 queued samples give two frames and leave 452 for the next Push; when
  // flushing, those 452 go out as a short third frame.
  while (av_audio_fifo_size(fifo_.get()) >= frame_size ||
         (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int n = std::min(frame_size, av_audio_fifo_size(fifo_.get()));
    samples_->format = encoder_->sample_fmt;
    samples_->nb_samples = n;
    samples_->sample_rate = encoder_->sample_rate;
    av_channel_layout_copy(&samples_->ch_layout, &encoder_->ch_layout);
    if (av_frame_get_buffer(samples_.get(), 0) < 0) return fail("out of memory");
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(samples_->data), n);
    samples_->pts = pts_;
    // Timestamps count samples per channel at the encoder's rate: from 0, a frame of 1024 puts the
    // next at 1024.
    pts_ += n;
    const bool sent = send(samples_.get());
    av_frame_unref(samples_.get());
    if (!sent) return false;
  }
  return true;
}

}  // namespace sav
