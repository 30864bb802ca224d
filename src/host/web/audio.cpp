// The web host's audio: rendered a little ahead of what the worklet has taken, posted in large
// blocks, and what the listener has heard reckoned from the first retrace's origin.
#include <algorithm>
#include <cmath>

#include "host/web/page_calls.h"
#include "host/web/web_host.h"
#include "host/web/web_timing.h"

namespace sav {

using namespace web;  // NOLINT(google-build-using-namespace): the host's own constants

void WebHost::OpenAudio(AudioSource& source) {
  CloseAudio();
  audio_ = &source;
  audio_rendered_ = 0;
  audio_reported_ = 0;
  audio_origin_ = NowMs();
  audio_lead_ = kAudioLeadFrames;
  audio_device_ = page::AudioOpen() != 0;
  if (!audio_device_) return;
  audio_burst_ = std::clamp<int64_t>(page::AudioBurstFrames(), 0, kAudioRate / 4);
  audio_lead_ =
      std::clamp(2 * audio_burst_ + kAudioRefillFrames, kAudioLeadFrames, kAudioLongestLeadFrames);
  // Nothing ahead of the song but a little silence: it is heard as soon as it can be. That
  // silence gets the worklet's clock going, so that when the first retrace is placed the
  // instant the song will be heard is known from the clock rather than guessed.
  RenderTo(kAudioPrimeFrames + 2 * audio_burst_, true);
  const double give_up = NowMs() + kAudioPrimeTimeoutMs;
  while (page::AudioFlowing() == 0) {
    if (NowMs() >= give_up) {
      page::AudioClose();
      audio_device_ = false;
      audio_origin_ = NowMs() - FramesToMs(audio_rendered_);
      return;
    }
    page::Sleep(1);
  }
}

void WebHost::RenderTo(int64_t target, bool push) {
  if (target <= audio_rendered_) return;
  const int64_t frames = std::min<int64_t>(target - audio_rendered_, kAudioLongestLeadFrames);
  int64_t done = 0;
  while (done < frames) {
    // Without a device the frames go nowhere: one chunk's room is enough.
    int16_t* out = push ? audio_block_.data() + 2 * done : audio_block_.data();
    const auto n = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(kAudioChunkFrames), frames - done));
    audio_->RenderAudio(out, n);
    done += static_cast<int64_t>(n);
  }
  audio_rendered_ += frames;
  // One message for all of it.
  if (push) page::AudioPush(audio_block_.data(), static_cast<int>(frames));
}

int64_t WebHost::TakenFrames() {
  // Without a device the frames due by the clock are taken, by nobody, so the music's clock
  // and its rows still run at the right speed.
  if (!audio_device_) {
    const double due = std::floor((NowMs() - audio_origin_) * kAudioRate / 1000.0);
    return std::max<int64_t>(0, static_cast<int64_t>(due));
  }
  return static_cast<int64_t>(page::AudioTaken());
}

bool WebHost::FeedAudio(bool ahead) {
  if (audio_ == nullptr) return false;
  const int64_t before = audio_rendered_;
  const int64_t taken = TakenFrames();
  if (!ahead) {
    // What is due now. The device's present is always behind what is rendered: only the
    // host's own waits render ahead of it (and of the silent clock, to see the song's changes
    // coming).
    if (!audio_device_) RenderTo(taken, false);
    return false;
  }
  if (audio_rendered_ - taken > audio_lead_ - kAudioRefillFrames) return false;
  RenderTo(taken + audio_lead_, audio_device_);
  return audio_rendered_ != before;
}

double WebHost::RefillInMs() {
  if (audio_ == nullptr) return kLongestPollPauseMs;
  return FramesToMs(audio_rendered_ - TakenFrames() - (audio_lead_ - kAudioRefillFrames));
}

void WebHost::SyncAudio() {
  FeedAudio(false);
}

double WebHost::HeardAt(int64_t frame) const {
  return retrace_origin_ + FramesToMs(frame - song_frame_);
}

int64_t WebHost::AudibleFrames() {
  if (audio_ == nullptr) return audio_reported_;
  int64_t heard = audio_device_ ? static_cast<int64_t>(page::AudioHeard()) : TakenFrames();
  if (vga_ != nullptr) {
    // The listener hears the song's frames one after another from the first retrace's origin
    // on, so what has been heard by the guest's time (where its last wait was due to end, as
    // in virtual time) is known without the jitter of the output's stamps, and a poll the
    // virtual host would see a change at sees it here too. When the sound has fallen behind
    // that (the worklet ran dry and the clock stopped with the sound) or run ahead, the
    // reckoning starts again from what is heard.
    const double since = std::max(0.0, ShowNow() - retrace_origin_);
    const int64_t on_time = song_frame_ + static_cast<int64_t>(since * kAudioRate / 1000.0);
    const double now = NowMs();
    if (std::abs(on_time - heard) <= kHeardToleranceFrames) {
      heard_off_since_ = -1;
      heard = on_time;
    } else if (heard_off_since_ < 0 || now - heard_off_since_ < kHeardOffForMs) {
      // One stamp off is the output's jitter; only a difference that lasts is the sound's.
      if (heard_off_since_ < 0) heard_off_since_ = now;
      heard = on_time;
    } else {
      heard_off_since_ = -1;
      song_frame_ += heard - on_time;
    }
  }
  audio_reported_ = std::clamp(heard, audio_reported_, audio_rendered_);
  return audio_reported_;
}

void WebHost::CloseAudio() {
  if (audio_ == nullptr) return;
  audio_reported_ = AudibleFrames();
  if (audio_device_) page::AudioClose();
  audio_device_ = false;
  audio_ = nullptr;
}

}  // namespace sav
