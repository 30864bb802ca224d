// The captures of a rendered show: every output (VGA dump, WAV, video, PNG pictures) is a sink
// behind one fan-out that the show feeds with scan-outs and audio as they happen.
//
//   CaptureFanout fanout(std::move(sinks));
//   if (!fanout.Start(&errors)) ...             // opens every output before the show
//   fanout.AddFrame(vga, tick); fanout.AddAudio(frames, n);   // guest thread, during the show
//   fanout.Finish(end, &errors);                // after the show: flush, close, rename
//
// Threads and memory: each sink runs on a thread of its own and takes its items from a bounded
// queue. AddFrame copies the scan-out once into a frame that the queues share (no sink changes
// it; the last sink done with it hands it back for a later scan-out to reuse); AddAudio gathers
// the samples into such a block, which the queues get before the next scan-out (or Finish).
// The guest thread never waits while every queue has room; when one is full it waits for that
// sink, so memory stays bounded however long the show runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/scanout.h"

namespace sav {

// One scan-out and the show time of its retrace, in dot-clock ticks. Show time 0 is the
// music's first sample: the sound system starts before the player first waits, and virtual
// time moves only when it waits.
struct CapturedFrame {
  Scanout scanout;
  int64_t tick = 0;
};

// What the sinks learn when the show is over.
struct CaptureEnd {
  int64_t end_tick = 0;    // the show's last moment
  bool abandoned = false;  // the render gave up: discard the output
};

// One output. Start and Finish run on the thread that owns the fan-out; AddFrame and AddAudio
// on the sink's own thread, in the order the show produced them. A sink that fails keeps its
// first error, ignores what follows and leaves no file at its final name.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // Opens the output. False, with a one-line reason, when it cannot be written.
  virtual bool Start(std::string* error) = 0;
  // `frame` stays valid only during the call.
  virtual void AddFrame(const CapturedFrame& frame) = 0;
  // Interleaved stereo at kAudioRate, valid only during the call.
  virtual void AddAudio(std::span<const int16_t> interleaved) = 0;
  // Completes the output and moves it to its final name. False, with a one-line reason, when
  // any part of it failed, or when the render was abandoned; then nothing is left at the final
  // name.
  virtual bool Finish(const CaptureEnd& end, std::string* error) = 0;
};

class CaptureFanout {
 public:
  explicit CaptureFanout(std::vector<std::unique_ptr<CaptureSink>> sinks);
  ~CaptureFanout();  // an unfinished fan-out stops its threads and discards its outputs
  CaptureFanout(const CaptureFanout&) = delete;
  CaptureFanout& operator=(const CaptureFanout&) = delete;

  // Starts every sink and its thread; on the first failure the ones started are discarded.
  bool Start(std::vector<std::string>* errors);
  void AddFrame(const VgaState& vga, int64_t tick);
  // The same for a scan-out's 64,000 indices and 768 DAC bytes (what a host presents).
  void AddFrame(const uint8_t* video, const uint8_t* dac, int64_t tick);
  void AddAudio(const int16_t* interleaved, std::size_t frames);
  // Drains the queues, stops the threads and finishes every sink. False when any failed.
  bool Finish(const CaptureEnd& end, std::vector<std::string>* errors);

  bool empty() const { return sinks_.empty(); }

 private:
  struct Blocks;
  struct Lane;
  void PushAudio();  // hands the audio gathered so far to the lanes
  std::vector<std::unique_ptr<CaptureSink>> sinks_;
  std::unique_ptr<Blocks> blocks_;  // outlives the lanes, which hold its blocks
  std::vector<std::unique_ptr<Lane>> lanes_;
  bool finished_ = false;
};

}  // namespace sav
