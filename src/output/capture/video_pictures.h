// A video's pictures: scan-outs (palette indices and 6-bit DAC) turned into frames of the
// encoder's pixel format and size. The palette becomes 8-bit colour, or BT.601 Y, Cb, Cr for
// the 4:2:0 codecs; the picture is a straight conversion at 320x200, else the sharp scaler's
// tables per plane (sharp_scaler.h), chroma at half size, letterboxed at 4:3. The frames' buffers
// come from a pool and go back to it when the encoder lets go of them, so a render touches a
// handful of buffers and not fresh pages for every scan-out.
#pragma once

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "host/scanout.h"
#include "output/capture/sharp_scaler.h"

namespace sav {

class VideoPictures {
 public:
  // Pictures of `width` x `height` in `format` (0RGB32 or YUV420P), the scan-out's picture in
  // `rect` of it; `native`: the raw 320x200 frame buffer, unscaled. False when out of memory.
  bool Open(AVPixelFormat format, int width, int height, ScreenRect rect, bool native,
            AVRational sample_aspect);
  // The picture of `scanout`, owned by the caller; null when out of memory.
  AVFrame* Make(const Scanout& scanout);

 private:
  void Fill(const Scanout& scanout, AVFrame& picture);
  struct PoolFree {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
  };
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0;
  int height_ = 0;
  ScreenRect rect_;
  bool native_ = false;
  AVRational sample_aspect_{1, 1};
  std::unique_ptr<AVBufferPool, PoolFree> pool_;
  int linesize_[4] = {};
  std::vector<uint32_t> rgb_;  // a whole converted scan-out, when the frame's rows are padded
  std::unique_ptr<SharpScaler> full_;    // RGB, or luma
  std::unique_ptr<SharpScaler> chroma_;  // Cb and Cr at half size (4:2:0 only)
};

}  // namespace sav
