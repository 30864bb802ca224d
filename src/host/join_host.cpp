#include "host/join_host.h"

#include <utility>

namespace sav {

JoinHost::JoinHost(JoinHostOptions options)
    : virtual_(std::move(options.virtual_part)),
      real_(options.real),
      join_tick_(options.join_tick),
      on_join_(std::move(options.on_join)) {}

Host& JoinHost::Now() {
  return joined_ && real_ != nullptr ? *real_ : virtual_;
}

void JoinHost::JoinIfDue() {
  if (joined_ || !(join_asked_ || (join_tick_ >= 0 && virtual_.ticks() >= join_tick_))) return;
  joined_ = true;
  // Every frame up to the join is rendered on this side of it.
  virtual_.SyncAudio();
  state_ = JoinState{virtual_.ticks(), audio_ != nullptr ? virtual_.AudibleFrames() : 0};
  if (on_join_) on_join_(state_);
  if (real_ == nullptr) return;
  if (audio_ != nullptr) virtual_.CloseAudio();
  // The window first, so that the music goes on when the guest does.
  if (vga_ != nullptr) real_->SetVideoMode(0x13, *vga_);
  if (key_handler_ != nullptr) real_->SetKeyHandler(key_handler_);
  if (audio_ != nullptr) {
    continued_.Continue(audio_, state_.audio_frames);
    real_->OpenAudio(continued_);
  }
}

void JoinHost::SetVideoMode(uint8_t mode, const VgaState& vga) {
  vga_ = mode == 0x13 ? &vga : nullptr;
  if (&Now() != &virtual_) {
    real_->SetVideoMode(mode, vga);
    return;
  }
  virtual_.SetVideoMode(mode, vga);
  // A text mode opens nothing, so the real host hears of it at once, as in a whole show.
  if (real_ != nullptr && mode != 0x13) real_->SetVideoMode(mode, vga);
}

void JoinHost::WaitRetrace() {
  JoinIfDue();
  Now().WaitRetrace();
}

void JoinHost::Delay(unsigned milliseconds) {
  JoinIfDue();
  Now().Delay(milliseconds);
}

void JoinHost::PollPause() {
  JoinIfDue();
  Now().PollPause();
}

void JoinHost::SetKeyHandler(KeyHandler handler) {
  key_handler_ = handler;
  Now().SetKeyHandler(handler);
}

Console& JoinHost::GetConsole() {
  return real_ != nullptr ? real_->GetConsole() : virtual_.GetConsole();
}

void JoinHost::OpenAudio(AudioSource& source) {
  if (joined_ && real_ != nullptr) {
    continued_.Continue(&source, 0);
    real_->OpenAudio(continued_);
    return;
  }
  audio_ = &source;
  virtual_.OpenAudio(source);
}

void JoinHost::SyncAudio() {
  Now().SyncAudio();
}

int64_t JoinHost::AudibleFrames() {
  if (joined_ && real_ != nullptr) return continued_.from() + real_->AudibleFrames();
  return virtual_.AudibleFrames();
}

void JoinHost::CloseAudio() {
  Now().CloseAudio();
  audio_ = nullptr;
}

}  // namespace sav
