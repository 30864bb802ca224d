// The hand-over of scan-outs from the guest thread to the window thread: three slots passed
// around, so that neither side ever waits for the other. The guest fills its own slot and swaps
// it with the middle one; the window swaps its own with the middle one when that is fresh.
#pragma once

#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>

#include "host/scanout.h"

namespace sav {

class ScanoutHandover {
 public:
  ScanoutHandover() : slots_(new Scanout[4]) {}

  // Guest: starts over, as after a mode switch: the next TakeFrom always hands over, and a
  // scan-out of before the switch that the window has not taken yet is no longer news.
  void Restart() {
    last_valid_ = false;
    middle_slot_.fetch_and(3, std::memory_order_acq_rel);
  }
  // Guest: whether `vga` shows something else than the last scan-out handed over.
  bool Differs(const VgaState& vga) const { return Differs(vga.video.data(), vga.dac.data()); }
  bool Differs(const uint8_t* video, const uint8_t* dac) const {
    const Scanout& last = slots_[kLast];
    return !last_valid_ || std::memcmp(video, last.video.data(), kScreenBytes) != 0 ||
           std::memcmp(dac, last.dac.data(), last.dac.size()) != 0;
  }
  // Guest: scans `vga` out and hands it over if it differs from the last one; true if it did.
  bool TakeFrom(const VgaState& vga) { return TakeFrom(vga.video.data(), vga.dac.data()); }
  // The same for a scan-out's 64,000 indices and 768 DAC bytes (what gentle mode presents).
  bool TakeFrom(const uint8_t* video, const uint8_t* dac) {
    if (!Differs(video, dac)) return false;  // a still picture costs the window nothing
    Scanout& last = slots_[kLast];
    std::memcpy(last.video.data(), video, kScreenBytes);
    std::memcpy(last.dac.data(), dac, last.dac.size());
    last_valid_ = true;
    slots_[guest_slot_] = last;
    guest_slot_ = middle_slot_.exchange(guest_slot_ | kFresh, std::memory_order_acq_rel) & 3;
    return true;
  }

  // Window: takes the newest scan-out if one came since the last call; true if so.
  bool TakeNewest() {
    if ((middle_slot_.load(std::memory_order_acquire) & kFresh) == 0) return false;
    ui_slot_ = middle_slot_.exchange(ui_slot_, std::memory_order_acq_rel) & 3;
    return true;
  }
  // Window: the scan-out taken last by TakeNewest.
  const Scanout& Newest() const { return slots_[ui_slot_]; }

 private:
  static constexpr int kFresh = 4;
  static constexpr int kLast = 3;     // the guest's copy of what it handed over last
  std::unique_ptr<Scanout[]> slots_;  // 0..2 handed around, plus kLast
  int guest_slot_ = 0;                // guest only
  bool last_valid_ = false;           // guest only
  std::atomic<int> middle_slot_{1};
  int ui_slot_ = 2;  // window only
};

}  // namespace sav
