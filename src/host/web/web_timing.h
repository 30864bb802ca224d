// What the web host's files share: how far ahead the audio runs, how its waits keep time, and
// the page's clock.
#pragma once

#include <emscripten.h>

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace sav::web {

// How far the rendered audio runs ahead of what the worklet has taken: enough for the longest
// stretch the guest computes without a wait (a rotozoom frame), and more for an output that
// takes its frames in bursts of a large device buffer, but little enough that the song's
// status the guest reads (a listener's latency behind the newest) is still in the ring of
// statuses, which keeps about a second.
constexpr int64_t kAudioLeadFrames = kAudioRate / 4;
constexpr int64_t kAudioLongestLeadFrames = kAudioRate * 3 / 5;
// Rendering starts again only when the lead is down by this much, so that the worklet gets a
// few large blocks a second (each one a message and a task on two threads) and the page
// wakes for them as seldom.
constexpr int64_t kAudioRefillFrames = kAudioRate / 8;
constexpr std::size_t kAudioChunkFrames = 2048;
// The silence (the source's own, before the song starts) that sets the worklet's clock going
// when the audio opens; two of the output's buffers more, which it may take at once.
constexpr int64_t kAudioPrimeFrames = 4096;
// What the worklet holds ahead of the song's first frame when graphics mode starts: enough to
// outlast the guest's work from there to its first wait (loading the first picture), which
// renders the song on; were the worklet to run dry first, the song would be heard later than
// the retraces count from. A device buffer more.
constexpr int64_t kAudioStartMarginFrames = kAudioRate / 7;
// A worklet that has taken nothing by then is not playing: the show runs on without sound.
constexpr double kAudioPrimeTimeoutMs = 1000;
// A timer fires within about a millisecond of its time: an exact wait sleeps on a timer
// until this close to its end and yields without one for the rest.
constexpr double kTimerGrainMs = 1.5;
// A poll sleeps until the listener hears the song's next change, but no longer than this, so
// that a song whose status stays put still gets looked at.
constexpr double kLongestPollPauseMs = 250;
// How far the guest's reckoning of what the listener has heard may be from the output's
// stamps before it starts again from them.
constexpr int64_t kHeardToleranceFrames = kAudioRate * 6 / 1000;
constexpr double kHeardOffForMs = 60;
// How far behind its waits' due ends the guest may fall and still catch up.
constexpr double kLongestCatchUpMs = 100;

inline double NowMs() {
  return emscripten_get_now();
}

inline double FramesToMs(int64_t frames) {
  return static_cast<double>(frames) * 1000.0 / kAudioRate;
}

}  // namespace sav::web
