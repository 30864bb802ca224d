/*
 * Turns raw pixels in memory into PNG bytes, and for a scan-out also puts them in a file. The
 * public encoders differ only in pixel format and in the callback that copies rows into the frame;
 * one shared template runs the encoder around that callback. No state outlives a call, and the
 * encoder objects are released on every return path. A scan-out goes through palette expansion,
 * paletted encoding and then the atomic write, so an encoding failure leaves the target file
 * untouched.
 */
#include "output/png_file.h"

#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "output/av_support.h"

namespace sav {

namespace {

// One picture through the PNG encoder. `fill` copies the pixels into the frame's planes.
template <typename Fill>
std::optional<std::vector<uint8_t>> Encode(int width, int height, AVPixelFormat format, Fill fill,
                                           std::string* error) {
  auto fail = [error](const std::string& why) -> std::optional<std::vector<uint8_t>> {
    if (error != nullptr) *error = "PNG encoding failed: " + why;
    return std::nullopt;
  };
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return fail("this FFmpeg has no PNG encoder");
  CodecContext ctx(avcodec_alloc_context3(codec));
  AvFrame frame(av_frame_alloc());
  AvPacket packet(av_packet_alloc());
  if (!ctx || !frame || !packet) return fail("out of memory");
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = format;
  // A single picture has no timing, but avcodec_open2 wants a valid time base from a video
  // encoder.
  ctx->time_base = AVRational{1, 1};
  int rc = avcodec_open2(ctx.get(), codec, nullptr);
  if (rc < 0) return fail(AvErrorText(rc));
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Format and size must be set before this call, which sizes the planes from them; alignment 0
  // lets FFmpeg choose the row padding.
  rc = av_frame_get_buffer(frame.get(), 0);
  if (rc < 0) return fail(AvErrorText(rc));
  fill(*frame);
  rc = avcodec_send_frame(ctx.get(), frame.get());
  // The null frame says no more input will come, so the loop below can drain the encoder to its
  // end.
  if (rc >= 0) rc = avcodec_send_frame(ctx.get(), nullptr);
  if (rc < 0) return fail(AvErrorText(rc));
  std::vector<uint8_t> png;
  while ((rc = avcodec_receive_packet(ctx.get(), packet.get())) >= 0) {
    // The bytes are copied out because the packet's buffer is released before the next receive.
    png.insert(png.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
  }
  // Only end-of-stream means the picture is complete; any other code discards the bytes gathered
  // so far.
  if (rc != AVERROR_EOF) return fail(AvErrorText(rc));
  return png;
}

}  // namespace

// Reads 768 bytes from `dac`, three components for each of 256 colours.
RgbPalette DacToRgb(const uint8_t* dac) {
  RgbPalette rgb{};
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = ExpandDac(dac[i]);
  return rgb;
}

std::optional<std::vector<uint8_t>> EncodePalettedPng(int width, int height, const uint8_t* indices,
                                                      const RgbPalette& palette,
                                                      std::string* error) {
  return Encode(
      width, height, AV_PIX_FMT_PAL8,
      [&](AVFrame& f) {
        for (int y = 0; y < height; ++y) {
          // Rows are copied one at a time because linesize[0] may be wider than the picture, while
          // `indices` has no padding.
          std::memcpy(f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0],
                      indices + static_cast<std::ptrdiff_t>(y) * width,
                      static_cast<std::size_t>(width));
        }
        // PAL8's palette plane: 256 native-endian 0xAARRGGBB words.
        auto* pal = reinterpret_cast<uint32_t*>(f.data[1]);
        for (std::size_t i = 0; i < 256; ++i) {
          // Alpha is forced to opaque. Entry 2 comes from bytes 6 to 8: 255, 128, 0 gives
          // 0xFFFF8000.
          pal[i] = 0xFF000000u | uint32_t{palette[3 * i]} << 16 |
                   uint32_t{palette[3 * i + 1]} << 8 | palette[3 * i + 2];
        }
      },
      error);
}

namespace {

// Pictures of whole bytes per pixel, copied row by row into the frame.
std::optional<std::vector<uint8_t>> EncodePackedPng(int width, int height, AVPixelFormat format,
                                                    int bytes_per_pixel, const uint8_t* pixels,
                                                    std::string* error) {
  return Encode(
      width, height, format,
      [&](AVFrame& f) {
        // Source rows are tightly packed: at width 100 and three bytes per pixel, row 2 starts at
        // byte 600.
        const std::size_t row =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes_per_pixel);
        for (int y = 0; y < height; ++y) {
          std::memcpy(f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0],
                      pixels + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(row),
                      row);
        }
      },
      error);
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeRgbPng(int width, int height, const uint8_t* rgb,
                                                 std::string* error) {
  return EncodePackedPng(width, height, AV_PIX_FMT_RGB24, 3, rgb, error);
}

std::optional<std::vector<uint8_t>> EncodeRgbaPng(int width, int height, const uint8_t* rgba,
                                                  std::string* error) {
  return EncodePackedPng(width, height, AV_PIX_FMT_RGBA, 4, rgba, error);
}

bool WriteScanoutPng(const std::filesystem::path& path, const Scanout& scanout,
                     std::string* error) {
  const auto png = EncodePalettedPng(kScreenWidth, kScreenHeight, scanout.video.data(),
                                     DacToRgb(scanout.dac.data()), error);
  // When encoding failed, the write is skipped and `error` keeps the encoder's reason.
  return png && WriteFileAtomically(path, *png, error);
}

}  // namespace sav
