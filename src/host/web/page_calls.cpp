/*
 * Bridges the host's C++ calls to the page's JavaScript object. The EM_JS bodies run synchronously
 * and return at once, while the three EM_ASYNC_JS bodies suspend the guest until the page calls
 * `resume`. Pointers arrive in JavaScript as byte offsets into the WebAssembly heap, and the
 * `sav::page` wrappers forward to these bodies unchanged.
 */
#include "host/web/page_calls.h"

#include <emscripten.h>

// clang-format off
EM_JS(void, WebShowPixels, (const uint32_t* pixels), {
  Module.savilomaPage.showPixels(HEAPU8.subarray(pixels, pixels + 256000));
});
EM_JS(void, WebVideoMode, (int mode), { Module.savilomaPage.videoMode(mode); });
// `slice` copies the bytes, so the page may keep them after the caller's buffer is reused.
EM_JS(void, WebConsoleWrite, (const char* bytes, int length), {
  Module.savilomaPage.consoleWrite(HEAPU8.slice(bytes, bytes + length));
});
EM_JS(int, WebNextKey, (), { return Module.savilomaPage.nextKey(); });
EM_JS(int, WebAudioOpen, (), { return Module.savilomaPage.audioOpen() ? 1 : 0; });
// HEAP16 counts samples, not bytes, so the address is halved: 441 frames at byte 4096 span indices
// 2048 to 2930. The view aliases the caller's block, which the next render overwrites.
EM_JS(void, WebAudioPush, (const int16_t* interleaved, int frames), {
  Module.savilomaPage.audioPush(HEAP16.subarray(interleaved >> 1, (interleaved >> 1) + 2 * frames));
});
// A double holds whole frame counts exactly up to 2^53, beyond an int's range.
EM_JS(double, WebAudioHeard, (), { return Module.savilomaPage.audioHeard(); });
EM_JS(double, WebAudioTaken, (), { return Module.savilomaPage.audioTaken(); });
EM_JS(int, WebAudioFlowing, (), { return Module.savilomaPage.audioFlowing() ? 1 : 0; });
EM_JS(int, WebAudioBurstFrames, (), { return Module.savilomaPage.audioBurstFrames(); });
EM_JS(double, WebAudioHeardIn, (double frame), { return Module.savilomaPage.audioHeardIn(frame); });
EM_JS(void, WebAudioClose, (), { Module.savilomaPage.audioClose(); });
EM_ASYNC_JS(void, WebSleep, (int ms), {
  await new Promise((resume) => Module.savilomaPage.sleepExactly(ms, resume));
});
EM_ASYNC_JS(void, WebIdle, (int ms), {
  await new Promise((resume) => Module.savilomaPage.sleepIdle(ms, resume));
});
EM_ASYNC_JS(void, WebYield, (), {
  await new Promise((resume) => Module.savilomaPage.afterMessage(resume));
});
// clang-format on

namespace sav::page {

void ShowPixels(const uint32_t* pixels) {
  WebShowPixels(pixels);
}

void VideoMode(int mode) {
  WebVideoMode(mode);
}

void ConsoleWrite(const char* bytes, int length) {
  WebConsoleWrite(bytes, length);
}

int NextKey() {
  return WebNextKey();
}

int AudioOpen() {
  return WebAudioOpen();
}

void AudioPush(const int16_t* interleaved, int frames) {
  WebAudioPush(interleaved, frames);
}

double AudioHeard() {
  return WebAudioHeard();
}

double AudioTaken() {
  return WebAudioTaken();
}

int AudioFlowing() {
  return WebAudioFlowing();
}

int AudioBurstFrames() {
  return WebAudioBurstFrames();
}

double AudioHeardIn(double frame) {
  return WebAudioHeardIn(frame);
}

void AudioClose() {
  WebAudioClose();
}

void Sleep(int ms) {
  WebSleep(ms);
}

// May return early, so SleepUntil rechecks the clock after each call.
void Idle(int ms) {
  WebIdle(ms);
}

void Yield() {
  WebYield();
}

}  // namespace sav::page
