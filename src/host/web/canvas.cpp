// The web host's canvas: a scan-out the canvas does not show yet, as RGBA pixels.
#include <algorithm>

#include "host/retrace.h"
#include "host/scanout.h"
#include "host/web/page_calls.h"
#include "host/web/web_host.h"
#include "host/web/web_timing.h"

namespace sav {

using namespace web;  // NOLINT(google-build-using-namespace): the host's own constants

void WebHost::TakeScanout(double retrace_ms) {
  if (vga_ == nullptr) return;
  const double late = NowMs() - retrace_ms;
  timing_.max_late_ms = std::max(timing_.max_late_ms, late);
  if (late >= kScanoutMs) timing_.dropped += static_cast<int64_t>(late / kScanoutMs);
  ++timing_.scanouts;
  timing_.last_retrace = RetraceIndex(retrace_ms);
  // A picture the canvas already shows is not drawn again: a still scene costs next to nothing.
  if (Shown()) return;
  std::copy_n(vga_->video.begin(), kScreenBytes, shown_.video.begin());
  shown_.dac = vga_->dac;
  shown_valid_ = true;
  ConvertScanout(vga_->video.data(), vga_->dac.data(), pixels_.data(), kRgbaBytes);
  page::ShowPixels(pixels_.data());
}

bool WebHost::Shown() const {
  return shown_valid_ && shown_.dac == vga_->dac &&
         std::equal(shown_.video.begin(), shown_.video.end(), vga_->video.begin());
}

}  // namespace sav
