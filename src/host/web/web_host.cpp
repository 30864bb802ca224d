#include "host/web/web_host.h"

#include <stdio.h>

#include <algorithm>

#include "host/web/page_calls.h"
#include "host/web/web_timing.h"

namespace sav {

using namespace web;  // NOLINT(google-build-using-namespace): the host's own constants

namespace {

ssize_t WriteToPanel(void*, const char* bytes, size_t length) {
  page::ConsoleWrite(bytes, static_cast<int>(length));
  return static_cast<ssize_t>(length);
}

std::FILE* OpenPanel() {
  const cookie_io_functions_t io{nullptr, &WriteToPanel, nullptr, nullptr};
  std::FILE* file = fopencookie(nullptr, "w", io);
  // Unbuffered: every byte is in the panel by the time the guest's call returns.
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file != nullptr ? file : stdout;
}

}  // namespace

WebHost::WebHost()
    : console_file_(OpenPanel()),
      console_(console_file_, true),
      pixels_(kScreenBytes),
      audio_block_(kAudioLongestLeadFrames * 2) {}

WebHost::~WebHost() {
  CloseAudio();
  if (console_file_ != stdout) std::fclose(console_file_);
}

void WebHost::SetVideoMode(uint8_t mode, const VgaState& vga) {
  if (mode == 0x13) {
    vga_ = &vga;
    shown_valid_ = false;  // the page blanks the canvas on the switch
    filter_ = gentle_ ? std::make_unique<GentleFilter>() : nullptr;
    filter_retrace_ = 0;
    // The virtual-time render starts its retraces and its song together. Here the song's
    // first frame (the next one rendered: the guest starts the song before its first wait)
    // is heard only once what the worklet holds has played and the output's latency has gone
    // by, so the retraces count from that instant and the guest's first wait lasts until it.
    retrace_origin_ = NowMs();
    if (audio_device_) {
      RenderTo(static_cast<int64_t>(page::AudioTaken()) + kAudioStartMarginFrames + audio_burst_,
               true);
      retrace_origin_ += std::max(0.0, page::AudioHeardIn(static_cast<double>(audio_rendered_)));
    } else if (audio_ != nullptr) {
      // Without a device the silent clock stands until the same margin has gone by, so that
      // loading the module does not start the song late either, and then hears the song's
      // first frame at the origin.
      retrace_origin_ += FramesToMs(kAudioStartMarginFrames);
      audio_origin_ = retrace_origin_ - FramesToMs(audio_rendered_);
    }
    song_frame_ = audio_rendered_;
    poll_read_ = audio_reported_;
    timing_.last_retrace = -1;
    animating_ = false;
    wait_end_ = retrace_origin_;
  } else {
    vga_ = nullptr;
    filter_.reset();
    console_.ModeReset();
  }
  page::VideoMode(mode);
}

void WebHost::SetKeyHandler(KeyHandler handler) {
  key_handler_ = handler;
}

}  // namespace sav
