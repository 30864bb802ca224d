// The desktop host's audio clock: the sound device's callback pulls frames, or, without a
// device, the guest renders silently on the steady clock. Either way the clock says how many
// frames the listener has heard, and when the song's status will next change.
#include <SDL2/SDL.h>

#include <algorithm>

#include "host/desktop/desktop_host.h"
#include "host/desktop/support.h"

namespace sav {

using desktop::EnvIs;
using desktop::FramesIn;
using desktop::TimeOfFrames;

namespace {

constexpr int kAudioBufferFrames = 1024;
constexpr std::size_t kSilentChunkFrames = 1024;

}  // namespace

void DesktopHost::OpenAudio(AudioSource& source) {
  CloseAudio();
  audio_.source = &source;
  audio_.handed.store(0);
  audio_.reported = 0;
  audio_.silent_rendered = 0;
  const bool silent_asked = EnvIs("SDL_AUDIODRIVER", "dummy") || EnvIs("SDL_AUDIODRIVER", "none");
  if (!silent_asked && desktop::StartSdl(SDL_INIT_AUDIO, nullptr)) {
    SDL_AudioSpec want{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kAudioBufferFrames;
    want.callback = &DesktopHost::AudioCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    audio_.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_.device != 0) {
      audio_.buffer_frames = have.samples;
      SDL_PauseAudioDevice(audio_.device, 0);
      return;
    }
  }
  // No device: the same clock, with nobody listening.
  audio_.silent_scratch.assign(kSilentChunkFrames * 2, 0);
  audio_.origin = Clock::now();
}

void DesktopHost::AudioCallback(void* self, uint8_t* stream, int length) {
  auto* host = static_cast<DesktopHost*>(self);
  AudioClock& a = host->audio_;
  const auto frames = static_cast<std::size_t>(length) / 4;
  const int64_t before = a.handed.load(std::memory_order_relaxed);
  // SDL hands a buffer aligned for its sample format.
  a.source->RenderAudio(reinterpret_cast<int16_t*>(stream), frames);
  const uint32_t sequence = a.sequence.load(std::memory_order_relaxed);
  a.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  a.handed.store(before + static_cast<int64_t>(frames), std::memory_order_relaxed);
  a.callback_time.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  a.sequence.store(sequence + 2, std::memory_order_release);
  // A guest waiting for the song learns when what was just rendered will be heard.
  if (a.source->NextChangeAfter(before) >= 0) host->wake_.Wake();
}

void DesktopHost::SyncAudio() {
  if (audio_.source == nullptr || audio_.device != 0) return;
  const int64_t target = FramesIn(Clock::now() - audio_.origin);
  while (audio_.silent_rendered < target) {
    const auto n = static_cast<std::size_t>(
        std::min<int64_t>(kSilentChunkFrames, target - audio_.silent_rendered));
    audio_.source->RenderAudio(audio_.silent_scratch.data(), n);
    audio_.silent_rendered += static_cast<int64_t>(n);
  }
}

int64_t DesktopHost::AudibleFrames() {
  if (audio_.source == nullptr) return audio_.reported;
  if (audio_.device == 0) {
    // A poll pause may have rendered ahead; what is heard is what the clock has reached.
    const int64_t now = FramesIn(Clock::now() - audio_.origin);
    audio_.reported = std::max(audio_.reported, std::min(audio_.silent_rendered, now));
    return audio_.reported;
  }
  int64_t handed = 0;
  Clock::time_point stamp;
  for (;;) {
    const uint32_t before = audio_.sequence.load(std::memory_order_acquire);
    handed = audio_.handed.load(std::memory_order_relaxed);
    const Clock::rep ticks = audio_.callback_time.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && audio_.sequence.load(std::memory_order_relaxed) == before) {
      stamp = Clock::time_point(Clock::duration(ticks));
      break;
    }
  }
  if (handed == 0) return 0;
  // The last callback's buffer starts playing as it returns and drains at the sample rate.
  const int64_t drained = std::min(FramesIn(Clock::now() - stamp), audio_.buffer_frames);
  const int64_t audible = std::max<int64_t>(0, handed - audio_.buffer_frames + drained);
  audio_.reported = std::max(audio_.reported, audible);
  return audio_.reported;
}

std::optional<DesktopHost::Clock::time_point> DesktopHost::NextStatusChange(
    Clock::time_point horizon) {
  // The guest reads the status and then pauses, acting afterwards on what it read: a change
  // heard between the read and this moment must end the pause at once, not be skipped for
  // the one after it (a whole row later).
  const int64_t read = audio_.reported;
  if (audio_.device != 0) {
    const int64_t at = audio_.source->NextChangeAfter(read);
    if (at < 0) return std::nullopt;  // not rendered yet: the callback wakes the guest then
    // Frame `at` is heard once the buffer that ends at `handed` has drained down to it.
    for (;;) {
      const uint32_t before = audio_.sequence.load(std::memory_order_acquire);
      const int64_t handed = audio_.handed.load(std::memory_order_relaxed);
      const Clock::rep ticks = audio_.callback_time.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((before & 1) == 0 && audio_.sequence.load(std::memory_order_relaxed) == before) {
        return Clock::time_point(Clock::duration(ticks)) +
               TimeOfFrames(at - handed + audio_.buffer_frames);
      }
    }
  }
  // Nobody listens to the silent clock, so it may render ahead to see the change coming.
  const int64_t horizon_frames = FramesIn(horizon - audio_.origin);
  for (;;) {
    const int64_t at = audio_.source->NextChangeAfter(read);
    if (at >= 0) return audio_.origin + TimeOfFrames(at);
    if (audio_.silent_rendered >= horizon_frames) return std::nullopt;
    const auto n = static_cast<std::size_t>(
        std::min<int64_t>(kSilentChunkFrames, horizon_frames - audio_.silent_rendered));
    audio_.source->RenderAudio(audio_.silent_scratch.data(), n);
    audio_.silent_rendered += static_cast<int64_t>(n);
  }
}

void DesktopHost::CloseAudio() {
  if (audio_.source == nullptr) return;
  audio_.reported = AudibleFrames();
  if (audio_.device != 0) SDL_CloseAudioDevice(audio_.device);  // waits out the callback
  audio_.device = 0;
  audio_.source = nullptr;
}

}  // namespace sav
