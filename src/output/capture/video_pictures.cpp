/*
 * Turns 320x200 palette scan-outs into frames for an encoder, packed 32-bit RGB or planar 4:2:0.
 * Open must succeed first: it fixes the row strides, the buffer pool and, for enlarged pictures,
 * the scalers, and Make and Fill rely on these for every frame. Make takes a pooled buffer, lays
 * the planes out in it and has Fill write the pixels. Fill either converts the scan-out directly
 * or turns the palette into per-channel tables that the scalers read.
 */
#include "output/capture/video_pictures.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
}

namespace sav {

namespace {

using Lut = std::array<std::array<uint8_t, 256>, 4>;

}  // namespace

bool VideoPictures::Open(AVPixelFormat format, int width, int height, ScreenRect rect, bool native,
                         AVRational sample_aspect) {
  format_ = format;
  width_ = width;
  height_ = height;
  rect_ = rect;
  native_ = native;
  sample_aspect_ = sample_aspect;
  const bool rgb = format == AV_PIX_FMT_0RGB32;
  if (!native_) {
    full_ = std::make_unique<SharpScaler>(rect_.w, rect_.h, rgb ? 4 : 1);
    // Chroma is scaled straight from the palette indices to half size, not reduced from a finished
    // full-size picture.
    if (!rgb) chroma_ = std::make_unique<SharpScaler>(rect_.w / 2, rect_.h / 2, 2);
  }
  // Rows padded to 64 bytes, as av_frame_get_buffer lays them out for SIMD code.
  constexpr int kAlign = 64;
  if (av_image_fill_linesizes(linesize_, format_, width_) < 0) return false;
  // A 1440-pixel luma row becomes 1472 bytes and its 720-byte chroma rows 768; planes the format
  // lacks stay at 0.
  for (int& l : linesize_) l = FFALIGN(l, kAlign);
  const ptrdiff_t lines[4] = {linesize_[0], linesize_[1], linesize_[2], linesize_[3]};
  std::size_t planes[4] = {};
  if (av_image_fill_plane_sizes(planes, format_, height_, lines) < 0) return false;
  // Room past the end for code that reads a whole vector at a row's last pixels.
  const std::size_t size = planes[0] + planes[1] + planes[2] + planes[3] + kAlign;
  // The pool allocates buffers on demand and does not clear them, so a reused one still holds an
  // older picture.
  pool_.reset(av_buffer_pool_init(size, nullptr));
  return pool_ != nullptr;
}

AVFrame* VideoPictures::Make(const Scanout& scanout) {
  AVFrame* picture = av_frame_alloc();
  if (picture == nullptr || (picture->buf[0] = av_buffer_pool_get(pool_.get())) == nullptr) {
    av_frame_free(&picture);
    return nullptr;
  }
  picture->format = format_;
  picture->width = width_;
  picture->height = height_;
  picture->sample_aspect_ratio = sample_aspect_;
  std::copy_n(linesize_, 4, picture->linesize);
  // All planes lie in the one buffer, so freeing the frame releases buf[0] and with it the whole
  // picture. The strides must be those Open sized the buffer with.
  av_image_fill_pointers(picture->data, format_, height_, picture->buf[0]->data, linesize_);
  Fill(scanout, *picture);
  return picture;
}

void VideoPictures::Fill(const Scanout& scanout, AVFrame& picture) {
  const bool rgb = format_ == AV_PIX_FMT_0RGB32;
  if (native_ && rgb) {
    constexpr int kRowBytes = kScreenWidth * 4;
    // 320 pixels of 4 bytes make 1280, already a multiple of 64, so the rows are contiguous and
    // can be converted in place.
    if (picture.linesize[0] == kRowBytes) {
      ConvertScanout(scanout.video.data(), scanout.dac.data(),
                     reinterpret_cast<uint32_t*>(picture.data[0]));
      return;
    }
    rgb_.resize(kScreenBytes);
    ConvertScanout(scanout.video.data(), scanout.dac.data(), rgb_.data());
    for (int y = 0; y < kScreenHeight; ++y) {
      std::memcpy(picture.data[0] + y * picture.linesize[0], rgb_.data() + y * kScreenWidth,
                  kRowBytes);
    }
    return;
  }
  Lut lut{};
  PaletteTable pixels;
  BuildPaletteTable(scanout.dac.data(), kArgbPixels, pixels);
  for (int i = 0; i < 256; ++i) {
    if (rgb) {
      // 0RGB32 in memory on a little-endian machine: blue, green, red, then the unused byte.
      for (int c = 0; c < 4; ++c) lut[c][i] = static_cast<uint8_t>(pixels[i] >> (8 * c));
    } else {
      // White (255, 255, 255) gives Y = (56228 >> 8) + 16 = 235 and black gives 16, the ends of
      // the limited range.
      const int r = static_cast<int>(pixels[i] >> 16 & 0xFF);
      const int g = static_cast<int>(pixels[i] >> 8 & 0xFF);
      const int b = static_cast<int>(pixels[i] & 0xFF);
      // BT.601 in limited range, in integers as video tools do it.
      lut[0][i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      // The weights of each chroma row sum to zero, so every grey comes out at exactly 128.
      lut[1][i] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      lut[2][i] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
  if (rgb) {
    // The scaler writes only inside rect_, so the bars are repainted on each frame to cover what a
    // recycled buffer held.
    const bool bars = rect_.w != width_ || rect_.h != height_;
    if (bars) {
      for (int y = 0; y < height_; ++y) {
        std::fill_n(reinterpret_cast<uint32_t*>(picture.data[0] + y * picture.linesize[0]), width_,
                    0xFF000000u);
      }
    }
    uint8_t* origin = picture.data[0] + rect_.y * picture.linesize[0] + rect_.x * 4;
    const PlaneOut planes[4] = {{origin, 4, picture.linesize[0]},
                                {origin + 1, 4, picture.linesize[0]},
                                {origin + 2, 4, picture.linesize[0]},
                                {origin + 3, 4, picture.linesize[0]}};
    full_->Scale(scanout.video.data(), lut, planes);
    return;
  }
  // Black in limited range is Y 16 with both chroma planes at the neutral 128.
  if (rect_.w != width_ || rect_.h != height_) {
    for (int y = 0; y < height_; ++y)
      std::fill_n(picture.data[0] + y * picture.linesize[0], width_, 16);
    for (int p = 1; p <= 2; ++p) {
      for (int y = 0; y < height_ / 2; ++y) {
        std::fill_n(picture.data[p] + y * picture.linesize[p], width_ / 2, 128);
      }
    }
  }
  const PlaneOut luma{picture.data[0] + rect_.y * picture.linesize[0] + rect_.x, 1,
                      picture.linesize[0]};
  // The chroma scaler has two channels, counted from 0, so Cb and Cr move down from entries 1 and
  // 2.
  Lut chroma_lut{};
  chroma_lut[0] = lut[1];
  chroma_lut[1] = lut[2];
  // Offsets are halved before the stride is applied, so rect_ must start on even positions for
  // chroma to line up with luma.
  const PlaneOut chroma[2] = {
      {picture.data[1] + rect_.y / 2 * picture.linesize[1] + rect_.x / 2, 1, picture.linesize[1]},
      {picture.data[2] + rect_.y / 2 * picture.linesize[2] + rect_.x / 2, 1, picture.linesize[2]}};
  if (native_) {
    // The raw frame buffer in 4:2:0: the scaler at 1:1 is a straight copy for luma and a 2x2
    // average for chroma.
    if (!full_) full_ = std::make_unique<SharpScaler>(rect_.w, rect_.h, 1);
    // Open builds no scalers for a native picture; the first 4:2:0 frame makes them and later
    // frames reuse them.
    if (!chroma_) chroma_ = std::make_unique<SharpScaler>(rect_.w / 2, rect_.h / 2, 2);
  }
  full_->Scale(scanout.video.data(), lut, &luma);
  chroma_->Scale(scanout.video.data(), chroma_lut, chroma);
}

}  // namespace sav
