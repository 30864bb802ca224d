// The page's side of the web host: the functions web/player.js installs on the module object
// (Module.savilomaPage), as the host calls them. Those that give the browser its turn (Sleep,
// Idle, Yield) unwind the guest's stack to the event loop and resume it later (Asyncify).
#pragma once

#include <cstdint>

namespace sav::page {

// The canvas: 320x200 pixels of RGBA bytes; the video mode, for the text screen's place.
void ShowPixels(const uint32_t* pixels);
void VideoMode(int mode);
// The text panel gets the console's bytes.
void ConsoleWrite(const char* bytes, int length);
// The next key byte (scan code set 1) the page holds, or -1.
int NextKey();
// The audio worklet: open (false without Web Audio), blocks of interleaved frames, what it has
// heard and taken, whether it flows, the frames its output takes at once, when a frame will be
// heard (ms from now), close.
int AudioOpen();
void AudioPush(const int16_t* interleaved, int frames);
double AudioHeard();
double AudioTaken();
int AudioFlowing();
int AudioBurstFrames();
double AudioHeardIn(double frame);
void AudioClose();
// The browser's turn for `ms` milliseconds. Browsers stretch a timer set from inside a chain
// of five or more timers to 4 ms at least; resuming from a message that the timer posts
// rather than from the timer itself keeps the chain one long, so a 1 ms sleep stays about
// 1 ms (the page's sleepExactly).
void Sleep(int ms);
// The browser's turn for up to `ms` milliseconds, ended early by a key or a stop: one task
// for the whole sleep.
void Idle(int ms);
// The browser's turn without a timer, for the last moments of an exact wait.
void Yield();

}  // namespace sav::page
