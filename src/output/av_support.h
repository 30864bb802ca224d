// What every writer through FFmpeg's libraries shares: its error codes as text, and owners of
// its codec contexts, frames and packets that free them the way the library wants.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace sav {

// The library's message for an AVERROR code.
std::string AvErrorText(int code);

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using AvFrame = std::unique_ptr<AVFrame, FrameFree>;
using AvPacket = std::unique_ptr<AVPacket, PacketFree>;

}  // namespace sav
