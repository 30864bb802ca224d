/*
 * Runs the show on a counted clock that moves only inside the waits. Each wait works out a target
 * tick and hands it to AdvanceTo, which steps through the scan-outs, the time limit and the
 * scripted keys due on the way. Audio does not follow by itself: SyncAudio renders the frames due
 * up to the present, and CloseAudio calls it a last time before letting the source go.
 */
#include "host/virtual_host.h"

#include <algorithm>
#include <utility>

namespace sav {

namespace {
constexpr int64_t kNever = INT64_MAX;
constexpr std::size_t kAudioChunk = 1024;
}  // namespace

VirtualHost::VirtualHost(VirtualHostOptions options)
    : options_(std::move(options)), console_(options_.console_out, options_.console_colour) {
  // Stable, so that keys scripted for the same tick keep their given order.
  std::stable_sort(options_.keys.begin(), options_.keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.tick < b.tick; });
}

void VirtualHost::DeliverKeysUpTo(int64_t tick) {
  // Keys wait for a handler: one pressed before the player owns the keyboard is seen when it
  // takes it over.
  if (key_handler_ == nullptr) return;
  while (next_key_ < options_.keys.size() && options_.keys[next_key_].tick <= tick) {
    key_handler_(options_.keys[next_key_++].byte);
  }
}

void VirtualHost::AdvanceTo(int64_t target) {
  // stop_requested is asked last: with no handler to take ESC it is not called, so a request that
  // asking would clear is kept.
  if (options_.stop_requested != nullptr && !stop_pressed_ && key_handler_ != nullptr &&
      options_.stop_requested()) {
    stop_pressed_ = true;
    PressEsc(key_handler_);
  }
  while (true) {
    int64_t scanout = vga_ != nullptr ? next_scanout_ : kNever;
    int64_t limit = (options_.max_ticks > 0 && !limit_hit_) ? options_.max_ticks : kNever;
    // On a tie the limit is handled first; limit_hit_ then takes it out of the minimum and the
    // next pass handles the scan-out.
    int64_t next = std::min({scanout, limit, target});
    if (next > target) break;
    now_ = std::max(now_, next);
    DeliverKeysUpTo(now_);
    if (next == limit) {
      limit_hit_ = true;
      if (options_.on_time_limit) options_.on_time_limit();
      if (key_handler_ != nullptr) PressEsc(key_handler_);
      continue;
    }
    if (next == scanout) {
      if (options_.on_scanout) options_.on_scanout(*vga_, now_);
      ++scanout_count_;
      next_scanout_ += kTicksPerScanout;
      continue;
    }
    break;  // reached target
  }
  now_ = std::max(now_, target);
  DeliverKeysUpTo(now_);
}

void VirtualHost::SetVideoMode(uint8_t mode, const VgaState& vga) {
  if (mode == 0x13) {
    vga_ = &vga;
    // Setting mode 13h again also restarts the period: the next scan-out is a full 359,200 ticks
    // away.
    next_scanout_ = now_ + kTicksPerScanout;
  } else {
    vga_ = nullptr;
    console_.ModeReset();
  }
}

void VirtualHost::WaitRetrace() {
  // In text mode the retrace still comes at the same rate; nothing is captured.
  AdvanceTo(vga_ != nullptr ? next_scanout_ : now_ + kTicksPerScanout);
}

void VirtualHost::Delay(unsigned milliseconds) {
  AdvanceTo(now_ + static_cast<int64_t>(milliseconds) * kTicksPerMs);
}

void VirtualHost::PollPause() {
  AdvanceTo(now_ + kTicksPerMs);
}

void VirtualHost::SetKeyHandler(KeyHandler handler) {
  key_handler_ = handler;
  DeliverKeysUpTo(now_);
}

void VirtualHost::OpenAudio(AudioSource& source) {
  audio_ = &source;
  audio_origin_ = now_;
  audio_frames_ = 0;
}

void VirtualHost::SyncAudio() {
  if (audio_ == nullptr) return;
  // floor(t x 44,100) frames, t measured from the moment the audio clock started.
  const int64_t due = (now_ - audio_origin_) * kAudioRate / kTicksPerSecond;
  audio_scratch_.resize(kAudioChunk * 2);
  // Counting from the origin keeps fractions from being lost: 1 ms makes 44 frames due (44.1
  // rounded down), 10 ms makes 441.
  while (audio_frames_ < due) {
    auto frames = static_cast<std::size_t>(std::min<int64_t>(due - audio_frames_, kAudioChunk));
    audio_->RenderAudio(audio_scratch_.data(), frames);
    if (options_.on_audio) options_.on_audio(audio_scratch_.data(), frames);
    audio_frames_ += static_cast<int64_t>(frames);
  }
}

void VirtualHost::CloseAudio() {
  SyncAudio();
  audio_ = nullptr;
}

}  // namespace sav
