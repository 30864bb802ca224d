// The join: a show played in virtual time up to a point, and from there on by another host.
//
// A JoinHost runs the guest on a virtual-time host of its own (no window, no sound, as fast as
// the machine goes, time counted exactly as VirtualHost counts it) until the join, which comes
// at the first wait (WaitRetrace, Delay, PollPause) at or after the join point. At the join it
// hands the show to `real` (the desktop's host, the web page's), which plays on in real time
// from that very state:
//
// - it is told the guest's video mode and VGA state, so that its window opens then (text
//   modes it is told as they come, since they open nothing);
// - it gets the installed key handler;
// - it opens its audio on a source that goes on from the frame the music had reached: the
//   virtual part rendered (and discarded) every frame up to the join. AudibleFrames is then
//   those frames plus what `real` reports, and the source's NextChangeAfter is moved by the
//   same count, so the song's status the guest reads (stamped in the source's frames) is
//   right on both sides of the join.
//
// The console is `real`'s throughout: the terminal gets the bytes a whole show gives it.
// Without a real host the show stays on the virtual part after the join (the render, whose
// outputs start there: see `on_join`).
//
// Join points: a virtual time (`join_tick`), or the start of a scene, which the host core
// does not know about: the program's scene observer calls JoinAtNextWait when the scene
// starts (JoinAtScene in driver/sequencer.h).
#pragma once

#include <cstdint>
#include <functional>

#include "host/host.h"
#include "host/virtual_host.h"

namespace sav {

// Where the show stood when it joined.
struct JoinState {
  int64_t tick = 0;          // the virtual time of the wait that joined
  int64_t audio_frames = 0;  // frames the audio source had rendered by then (0 without audio)
};

struct JoinHostOptions {
  // The virtual part: its outputs (scan-outs, audio, keys, limits) are those of a VirtualHost.
  // With a real host its console is never written.
  VirtualHostOptions virtual_part;
  Host* real = nullptr;    // takes the show over at the join; null: it stays in virtual time
  int64_t join_tick = -1;  // join at the first wait at or after this tick; -1: when asked only
  // Called at the join, before the real host hears of it and before the wait that joins.
  std::function<void(const JoinState&)> on_join;
};

class JoinHost final : public Host {
 public:
  explicit JoinHost(JoinHostOptions options);

  // Joins at the next wait (the scene observer's way of joining when a scene starts).
  void JoinAtNextWait() { join_asked_ = true; }
  bool joined() const { return joined_; }
  // Valid once joined.
  const JoinState& join_state() const { return state_; }
  const VirtualHost& virtual_part() const { return virtual_; }

  void SetVideoMode(uint8_t mode, const VgaState& vga) override;
  void WaitRetrace() override;
  void Delay(unsigned milliseconds) override;
  void PollPause() override;
  void SetKeyHandler(KeyHandler handler) override;
  Console& GetConsole() override;
  void OpenAudio(AudioSource& source) override;
  void SyncAudio() override;
  int64_t AudibleFrames() override;
  void CloseAudio() override;

 private:
  // The audio source as the real host sees it: the same source, its frames counted from the
  // join.
  class ContinuedSource final : public AudioSource {
   public:
    void Continue(AudioSource* source, int64_t from) {
      source_ = source;
      from_ = from;
    }
    int64_t from() const { return from_; }
    void RenderAudio(int16_t* interleaved, std::size_t frames) override {
      source_->RenderAudio(interleaved, frames);
    }
    int64_t NextChangeAfter(int64_t frame) const override {
      const int64_t next = source_->NextChangeAfter(frame + from_);
      return next < 0 ? -1 : next - from_;
    }

   private:
    AudioSource* source_ = nullptr;
    int64_t from_ = 0;
  };

  // Joins when the join point has come; every wait asks first.
  void JoinIfDue();
  // The host the show's calls go to now.
  Host& Now();

  VirtualHost virtual_;
  Host* real_;
  int64_t join_tick_;
  std::function<void(const JoinState&)> on_join_;
  bool join_asked_ = false;
  bool joined_ = false;
  JoinState state_;
  const VgaState* vga_ = nullptr;  // set while the guest is in mode 13h
  KeyHandler key_handler_ = nullptr;
  AudioSource* audio_ = nullptr;  // open on the virtual part
  ContinuedSource continued_;
};

}  // namespace sav
