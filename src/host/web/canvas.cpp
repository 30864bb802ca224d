// The web host's canvas: a scan-out the canvas does not show yet, as RGBA pixels; when gentle,
// what the gentle filter presents in its place.
#include <algorithm>

#include "host/retrace.h"
#include "host/scanout.h"
#include "host/web/page_calls.h"
#include "host/web/web_host.h"
#include "host/web/web_timing.h"

namespace sav {

using namespace web;  // NOLINT(google-build-using-namespace): the host's own constants

namespace {

// The most retraces a gentle filter is handed at once for a wait it did not see (a background
// tab's timers, say): two seconds of them, more than the second it looks back over.
constexpr int64_t kLongestGentleCatchUp = 140;

}  // namespace

void WebHost::TakeScanout(double retrace_ms) {
  if (vga_ == nullptr) return;
  const double late = NowMs() - retrace_ms;
  timing_.max_late_ms = std::max(timing_.max_late_ms, late);
  if (late >= kScanoutMs) timing_.dropped += static_cast<int64_t>(late / kScanoutMs);
  ++timing_.scanouts;
  timing_.last_retrace = RetraceIndex(retrace_ms);
  if (filter_ != nullptr) {
    PresentGently(timing_.last_retrace);
    return;
  }
  // A picture the canvas already shows is not drawn again: a still scene costs next to nothing.
  if (Shown()) return;
  Draw(vga_->video.data(), vga_->dac.data());
}

void WebHost::PresentGently(int64_t retrace) {
  // The filter sees every retrace once, in order, at its tick on the show's dot clock from the
  // first retrace's origin. Those that went by without a scan-out of their own (while the
  // guest was busy) get the state it left.
  filter_retrace_ = std::max(filter_retrace_, retrace - kLongestGentleCatchUp);
  const Scanout* presented = nullptr;
  for (; filter_retrace_ < retrace; ++filter_retrace_) {
    presented = &filter_->Present(vga_->video.data(), vga_->dac.data(),
                                  (filter_retrace_ + 1) * kTicksPerScanout);
    if (filter_->held()) ++timing_.held;
  }
  // Compared with what the canvas shows, which is what the filter presented last.
  if (presented != nullptr) Draw(presented->video.data(), presented->dac.data());
}

void WebHost::PresentPassedGently(double until_ms) {
  if (vga_ == nullptr || filter_ == nullptr) return;
  PresentGently(RetraceIndex(NextRetrace(until_ms)) - 1);
}

void WebHost::SetGentle(bool gentle) {
  gentle_ = gentle;
  if (!gentle) {
    filter_.reset();  // the next scan-out shows the VGA state as it is
  } else if (vga_ != nullptr && filter_ == nullptr) {
    // Switched on during the show, the filter starts from a dark screen at the last retrace:
    // a flash under way on the canvas counts as one of the three its second may hold.
    static const Scanout dark{};
    filter_ = std::make_unique<GentleFilter>();
    filter_retrace_ = std::max<int64_t>(0, RetraceIndex(NextRetrace(NowMs())) - 1);
    filter_->Present(dark, filter_retrace_ * kTicksPerScanout);
  }
}

bool WebHost::Shown() const {
  return shown_valid_ && shown_.dac == vga_->dac &&
         std::equal(shown_.video.begin(), shown_.video.end(), vga_->video.begin());
}

void WebHost::Draw(const uint8_t* video, const uint8_t* dac) {
  if (shown_valid_ && std::equal(shown_.dac.begin(), shown_.dac.end(), dac) &&
      std::equal(shown_.video.begin(), shown_.video.end(), video)) {
    return;
  }
  std::copy_n(video, kScreenBytes, shown_.video.begin());
  std::copy_n(dac, shown_.dac.size(), shown_.dac.begin());
  shown_valid_ = true;
  ConvertScanout(video, dac, pixels_.data(), kRgbaBytes);
  page::ShowPixels(pixels_.data());
}

}  // namespace sav
