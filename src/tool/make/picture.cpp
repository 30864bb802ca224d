/*
 * Decodes a picture held in memory with FFmpeg and brings it down to the 320x200, 256-colour form
 * that a PCX stores. DecodePicture yields upright RGB over black, with indices as well for a
 * paletted source. MakeScreenPicture takes a screen-sized paletted picture as it is and sends
 * others through FitToScreen, which follows PlanFit, and then ReduceColours. FFmpeg's error
 * messages are gathered through one global pointer by LogCapture objects, which must therefore
 * nest and stay on one thread at a time.
 */
#include "tool/make/picture.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "output/av_support.h"
#include "screen/pcx.h"

namespace sav {

namespace {

// Division to the nearest whole number, halves upwards, for a of 0 or more and b above 0: 7 / 2
// becomes (14 + 2) / 4 = 4.
int64_t RoundDiv(int64_t a, int64_t b) {
  return (2 * a + b) / (2 * b);
}

// The limits are applied in 64 bits, before the cast to int could cut the value.
int Clamp(int64_t v, int low, int high) {
  return static_cast<int>(std::clamp<int64_t>(v, low, high));
}

// --- FFmpeg's messages ----------------------------------------------------------------------

// The libraries' last error message while a conversion runs, kept instead of printed: a
// failure is told in one line of ours, which may quote it.
std::vector<std::string>* log_target = nullptr;

void KeepLogLine(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg's levels grow as messages matter less, so this keeps errors and the graver levels below
  // them and drops warnings.
  if (log_target == nullptr || level > AV_LOG_ERROR) return;
  char line[512];
  // Zero leaves out the prefix FFmpeg puts before a message with the component's name and address,
  // so the text can be quoted to the user.
  int print_prefix = 0;
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  // The oldest line makes room for the newest, which keeps last() right however many messages a
  // broken file causes.
  if (log_target->size() == 16) log_target->erase(log_target->begin());
  log_target->push_back(std::move(text));
}

// Collects messages for as long as it lives. Captures may nest: each remembers the one it
// displaced and puts it back, and FFmpeg's default callback returns when the outermost ends. They
// must end in the reverse order of their start, or log_target would be left pointing at lines that
// are gone; copying is deleted for the same reason.
class LogCapture {
 public:
  LogCapture() : outer_(log_target) {
    log_target = &lines_;
    av_log_set_callback(KeepLogLine);
  }
  ~LogCapture() {
    log_target = outer_;
    if (outer_ == nullptr) av_log_set_callback(av_log_default_callback);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // The last error message, or "".
  std::string last() const { return lines_.empty() ? std::string() : lines_.back(); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string>* outer_;
  std::vector<std::string> lines_;  // the last 16
};

// --- Reading from memory --------------------------------------------------------------------

struct MemoryReader {
  // A view and not a copy: the file's bytes must outlive the AVIOContext that reads them.
  std::span<const uint8_t> bytes;
  // Stays within 0..bytes.size(); at the size itself the next read reports the end.
  int64_t pos = 0;
};

int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  auto* r = static_cast<MemoryReader*>(opaque);
  const int64_t left = static_cast<int64_t>(r->bytes.size()) - r->pos;
  // The end must be told as AVERROR_EOF, since FFmpeg does not take a return of 0 as the end of
  // the data.
  if (left <= 0 || size <= 0) return AVERROR_EOF;
  // The last read may be short: with 100 bytes left and 65536 asked for, 100 are copied and
  // returned.
  const int n = static_cast<int>(std::min<int64_t>(size, left));
  std::memcpy(buffer, r->bytes.data() + r->pos, static_cast<std::size_t>(n));
  r->pos += n;
  return n;
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(opaque);
  const auto size = static_cast<int64_t>(r->bytes.size());
  // FFmpeg asks for the length this way; the position must not move.
  if (whence & AVSEEK_SIZE) return size;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = r->pos; break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  // Bounding the offset first keeps base + offset from overflowing, as base is itself between 0
  // and size.
  if (offset > size || offset < -size) return AVERROR(EINVAL);
  const int64_t target = base + offset;
  if (target < 0 || target > size) return AVERROR(EINVAL);
  r->pos = target;
  return target;
}

// A demuxer may not open files of its own (image2 would look for a numbered sequence).
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct IoFree {
  void operator()(AVIOContext* io) const {
    // FFmpeg may have replaced the buffer it was given, so the one the context holds now is freed.
    // avio_context_free leaves the buffer alone, so it has to go first.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct GraphFree {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct InOutFree {
  void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
using Sws = std::unique_ptr<SwsContext, SwsFree>;

// The demuxers that read pictures: one file a picture (image2), the image pipes, and the
// animated kinds, of which the first picture counts.
bool IsPictureDemuxer(std::string_view name) {
  // Some text must stand before "_pipe": "png_pipe" passes, while a film container such as
  // "matroska,webm" does not.
  return name == "image2" || name == "gif" || name == "apng" ||
         (name.size() > 5 && name.substr(name.size() - 5) == "_pipe");
}

// The text starts with a verb because the caller puts the file's name in front of it.
std::string TooLarge(int64_t width, int64_t height) {
  return "is " + std::to_string(width) + "x" + std::to_string(height) +
         ", too large a picture (at most " + std::to_string(kMaxPictureSide) +
         " pixels on a side and 8192x8192 in all)";
}

// A failed decoding whose messages name a picture size refused as too large to allocate.
std::optional<std::string> SizeRefusal(const std::vector<std::string>& log) {
  // The first line that gives both numbers decides. "Picture size 20000x10000 is invalid" becomes
  // the same refusal that a decoded frame of that size would get.
  for (const std::string& line : log) {
    unsigned width = 0;
    unsigned height = 0;
    const std::size_t at = line.find("Picture size ");
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "Picture size %ux%u", &width, &height) == 2) {
      return TooLarge(width, height);
    }
  }
  return std::nullopt;
}

// Blends one channel with black, rounded to the nearest: 200 at alpha 128 gives (25600 + 127) /
// 255 = 100. Alpha 255 leaves the value as it is and alpha 0 gives black.
uint8_t OverBlack(uint8_t c, uint8_t alpha) {
  return static_cast<uint8_t>((unsigned{c} * alpha + 127) / 255);
}

// The decoded frame as red, green, blue over black (and its indices, for a palette).
std::optional<SourcePicture> FromFrame(const AVFrame& f, std::string* error) {
  // Paletted and grey frames are unpacked by hand so that their values stay exact; other formats
  // go through swscale. Each way ends in tightly packed rows of three bytes a pixel, which the
  // later steps index without a stride.
  SourcePicture p;
  p.width = f.width;
  p.height = f.height;
  // A zero in the ratio means the file gives no pixel shape, and the picture's default stays.
  // Reducing to terms of at most 65536 keeps PlanFit's 64-bit products from overflowing.
  if (f.sample_aspect_ratio.num > 0 && f.sample_aspect_ratio.den > 0) {
    av_reduce(&p.aspect_num, &p.aspect_den, f.sample_aspect_ratio.num, f.sample_aspect_ratio.den,
              1 << 16);
  }
  const auto w = static_cast<std::size_t>(f.width);
  const auto h = static_cast<std::size_t>(f.height);
  if (f.format == AV_PIX_FMT_PAL8) {
    p.rgb.resize(w * h * 3);
    p.indexed = true;
    p.indices.resize(w * h);
    // PAL8's palette plane: 256 native-endian 0xAARRGGBB words.
    uint32_t argb[256];
    std::memcpy(argb, f.data[1], sizeof argb);
    for (std::size_t i = 0; i < 256; ++i) {
      const auto a = static_cast<uint8_t>(argb[i] >> 24);
      // Blending the palette instead of the pixels leaves the indices valid: a fully transparent
      // entry simply becomes black.
      p.palette[3 * i] = OverBlack(static_cast<uint8_t>(argb[i] >> 16), a);
      p.palette[3 * i + 1] = OverBlack(static_cast<uint8_t>(argb[i] >> 8), a);
      p.palette[3 * i + 2] = OverBlack(static_cast<uint8_t>(argb[i]), a);
    }
    for (std::size_t y = 0; y < h; ++y) {
      // Rows are found by linesize and not by width, because FFmpeg may pad them.
      const uint8_t* row = f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0];
      std::memcpy(&p.indices[y * w], row, w);
      for (std::size_t x = 0; x < w; ++x) {
        // RGB is filled next to the indices because scaling works on RGB; the indices serve when
        // the picture already has the screen's size.
        std::memcpy(&p.rgb[(y * w + x) * 3], &p.palette[3 * std::size_t{row[x]}], 3);
      }
    }
    return p;
  }
  const auto format = static_cast<AVPixelFormat>(f.format);
  if (format == AV_PIX_FMT_GRAY8 || format == AV_PIX_FMT_YA8) {
    p.rgb.resize(w * h * 3);
    // Grey as it is (swscale's way through YUV is a step off here and there).
    const std::size_t step = format == AV_PIX_FMT_YA8 ? 2 : 1;
    for (std::size_t y = 0; y < h; ++y) {
      const uint8_t* row = f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0];
      for (std::size_t x = 0; x < w; ++x) {
        // YA8 stores grey and alpha in turn, two bytes a pixel; GRAY8 has the grey byte alone.
        const uint8_t v = step == 2 ? OverBlack(row[2 * x], row[2 * x + 1]) : row[x];
        std::fill_n(&p.rgb[(y * w + x) * 3], 3, v);
      }
    }
    return p;
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr) {
    *error = "is in a pixel format this FFmpeg does not know";
    return std::nullopt;
  }
  // Alpha is carried through the conversion when the format has it, to be blended afterwards;
  // otherwise the three-byte result can be used as it is.
  const bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const AVPixelFormat target = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
  // Input and output have the same size, so this changes the pixel format and does not scale.
  Sws sws(sws_getContext(f.width, f.height, format, f.width, f.height, target,
                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                         nullptr, nullptr, nullptr));
  if (!sws) {
    *error = std::string("cannot be converted from ") + desc->name + " to RGB";
    return std::nullopt;
  }
  if ((desc->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
    // YUV at the range and matrix the file gives; grey, saying nothing, at full range.
    int* inv_table = nullptr;
    int* table = nullptr;
    int src_range = 0;
    int dst_range = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    sws_getColorspaceDetails(sws.get(), &inv_table, &src_range, &table, &dst_range, &brightness,
                             &contrast, &saturation);
    // One component is grey and two are grey with alpha; formats with colour have three or more.
    const bool grey = desc->nb_components <= 2;
    if (f.color_range == AVCOL_RANGE_JPEG || (grey && f.color_range == AVCOL_RANGE_UNSPECIFIED)) {
      src_range = 1;
    } else if (f.color_range == AVCOL_RANGE_MPEG) {
      src_range = 0;
    }
    // The setter takes the whole set at once, so the values read above are handed back beside the
    // changed ones. The 1 after table asks for output over the full 0..255 range.
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(f.colorspace), src_range, table, 1,
                             brightness, contrast, saturation);
  }
  const std::size_t channels = alpha ? 4 : 3;
  std::vector<uint8_t> converted(w * h * channels);
  uint8_t* dst[4] = {converted.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {static_cast<int>(w * channels), 0, 0, 0};
  sws_scale(sws.get(), f.data, f.linesize, 0, f.height, dst, dst_stride);
  if (!alpha) {
    p.rgb = std::move(converted);
    return p;
  }
  // Over black, in place: pixel i moves from 4i to 3i, never over one not yet read.
  for (std::size_t i = 0; i < w * h; ++i) {
    const uint8_t a = converted[4 * i + 3];
    for (std::size_t c = 0; c < 3; ++c) converted[3 * i + c] = OverBlack(converted[4 * i + c], a);
  }
  converted.resize(w * h * 3);
  p.rgb = std::move(converted);
  return p;
}

// The picture turned upright as its EXIF orientation (1..8) asks: a camera held on its side
// stores the picture as the sensor saw it and says how to show it.
void TurnUpright(SourcePicture& p, int orientation) {
  // 1 means upright already, and a value outside 1..8 is ignored rather than refused.
  if (orientation < 2 || orientation > 8) return;
  const int w = p.width;
  const int h = p.height;
  // Orientations 5 to 8 exchange rows and columns, so width and height change places.
  const bool swaps = orientation >= 5;
  const int out_w = swaps ? h : w;
  const int out_h = swaps ? w : h;
  // Where the picture's pixel shown at (x, y) is stored.
  auto stored = [&](int x, int y) -> std::size_t {
    int sx = x;
    int sy = y;
    switch (orientation) {
      case 2: sx = w - 1 - x; break;                  // mirrored
      case 3: sx = w - 1 - x, sy = h - 1 - y; break;  // upside down
      case 4: sy = h - 1 - y; break;                  // mirrored upside down
      case 5: sx = y, sy = x; break;                  // transposed
      case 6: sx = y, sy = h - 1 - x; break;          // to be turned clockwise
      case 7: sx = w - 1 - y, sy = h - 1 - x; break;  // transversed
      case 8: sx = w - 1 - y, sy = x; break;          // to be turned anticlockwise
    }
    return static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
           static_cast<std::size_t>(sx);
  };
  std::vector<uint8_t> rgb(p.rgb.size());
  std::vector<uint8_t> indices(p.indices.size());
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      const std::size_t to = static_cast<std::size_t>(y) * static_cast<std::size_t>(out_w) +
                             static_cast<std::size_t>(x);
      const std::size_t from = stored(x, y);
      std::memcpy(&rgb[to * 3], &p.rgb[from * 3], 3);
      // Indices exist for a paletted picture alone; the vectors are empty otherwise. The palette
      // needs no change, as turning moves pixels and not colours.
      if (p.indexed) indices[to] = p.indices[from];
    }
  }
  p.rgb = std::move(rgb);
  p.indices = std::move(indices);
  p.width = out_w;
  p.height = out_h;
  // A pixel twice as wide as high is twice as high as wide once the picture lies on its side.
  if (swaps) std::swap(p.aspect_num, p.aspect_den);
}

// Rounds a channel to one of the 64 levels of a VGA DAC and widens it to 8 bits again by repeating
// the top bits below. 200 becomes level 12727 / 255 = 49, then 196 | 3 = 199; 0 and 255 come back
// unchanged.
uint8_t AtDacLevel(uint8_t v) {
  const unsigned level = (unsigned{v} * 63 + 127) / 255;
  return static_cast<uint8_t>(level << 2 | level >> 4);
}

}  // namespace

// Matches exactly, in lower case; any other spelling gives nullopt, and the caller words the
// message.
std::optional<Fit> FitFromName(std::string_view name) {
  if (name == "crop") return Fit::kCrop;
  if (name == "scale") return Fit::kScale;
  if (name == "pad") return Fit::kPad;
  return std::nullopt;
}

const char* FitName(Fit fit) {
  switch (fit) {
    case Fit::kCrop: return "crop";
    case Fit::kScale: return "scale";
    case Fit::kPad: return "pad";
  }
  return "?";
}

// Returns which part of the picture is used and where on the screen it lands. Shapes are compared
// as they are seen: the 320x200 screen fills a 4:3 display, so its pixels are not square, and the
// two rectangles usually differ in their ratio of width to height.
FitPlan PlanFit(int width, int height, int aspect_num, int aspect_den, Fit fit) {
  const PixelRect whole{0, 0, width, height};
  const PixelRect screen{0, 0, kScreenWidth, kScreenHeight};
  // A picture of the screen's size is taken whole in every mode, whatever its pixel shape says, so
  // that its pixels are not resampled.
  if ((width == kScreenWidth && height == kScreenHeight) || fit == Fit::kScale) {
    return {whole, screen};
  }
  // An unusable pixel shape counts as square.
  if (aspect_num <= 0 || aspect_den <= 0) aspect_num = aspect_den = 1;
  // The picture as seen is width * aspect_num by height * aspect_den; the screen 4 by 3.
  const int64_t seen_w = int64_t{width} * aspect_num;
  const int64_t seen_h = int64_t{height} * aspect_den;
  // Compares seen_w / seen_h with 4 / 3 by cross multiplication, which needs no rounding. An exact
  // 4:3 picture is not wider and keeps its full area below.
  const bool wider = seen_w * 3 > seen_h * 4;
  if (fit == Fit::kCrop) {
    if (wider) {
      // Cuts the sides evenly: 1920x1080 with square pixels keeps 1080 * 4 / 3 = 1440 columns,
      // starting at column 240. The lower limit of 1 keeps a very thin picture from giving an
      // empty rectangle.
      const int w =
          Clamp(RoundDiv(int64_t{height} * aspect_den * 4, int64_t{aspect_num} * 3), 1, width);
      return {{(width - w) / 2, 0, w, height}, screen};
    }
    // Cuts top and bottom: 1000x1000 with square pixels keeps 750 rows, starting at row 125.
    const int h =
        Clamp(RoundDiv(int64_t{width} * aspect_num * 3, int64_t{aspect_den} * 4), 1, height);
    return {{0, (height - h) / 2, width, h}, screen};
  }
  if (wider) {
    // Bars above and below: 1920x1080 with square pixels becomes 864000 / 5760 = 150 rows, placed
    // from row 25.
    const int h = Clamp(RoundDiv(kScreenHeight * seen_h * 4, seen_w * 3), 1, kScreenHeight);
    return {whole, {0, (kScreenHeight - h) / 2, kScreenWidth, h}};
  }
  // Bars left and right: 1000x1000 with square pixels becomes 960000 / 4000 = 240 columns, placed
  // from column 40.
  const int w = Clamp(RoundDiv(kScreenWidth * seen_w * 3, seen_h * 4), 1, kScreenWidth);
  return {whole, {(kScreenWidth - w) / 2, 0, w, kScreenHeight}};
}

std::optional<SourcePicture> DecodePicture(std::span<const uint8_t> file, std::string_view name,
                                           std::string* error) {
  std::string why;
  // Error texts are phrases that follow the file's name, such as "is not a picture FFmpeg can
  // read".
  auto fail = [&](std::string text) -> std::optional<SourcePicture> {
    *error = std::move(text);
    return std::nullopt;
  };
  if (file.size() > kMaxPictureFileSize) {
    return fail("is " + std::to_string(file.size() >> 20) +
                " MiB, too large a file for a picture (at most 256 MiB)");
  }
  const std::string not_a_picture = "is not a picture FFmpeg can read";
  // Declared before the FFmpeg objects, so it outlives them and also catches what they log while
  // being freed.
  LogCapture log;
  MemoryReader reader{file, 0};
  constexpr int kIoBufferSize = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return fail("cannot be read: out of memory");
  std::unique_ptr<AVIOContext, IoFree> io(
      avio_alloc_context(buffer, kIoBufferSize, 0, &reader, ReadMemory, nullptr, SeekMemory));
  if (!io) {
    // Until the context exists the buffer belongs to this function; from then on IoFree releases
    // it.
    av_free(buffer);
    return fail("cannot be read: out of memory");
  }
  AVFormatContext* raw_format = avformat_alloc_context();
  if (raw_format == nullptr) return fail("cannot be read: out of memory");
  raw_format->pb = io.get();
  // Tells FFmpeg that pb is the caller's, so closing the format leaves it to io. As format is
  // declared after io, it is closed first, while its reader still exists.
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw_format->io_open = RefuseOpen;
  // With pb set FFmpeg does not open this name; it can use the extension as a hint to the format.
  // The copy supplies the terminating zero that a string_view may lack.
  const std::string url(name);
  // On failure avformat_open_input frees the context itself.
  if (avformat_open_input(&raw_format, url.c_str(), nullptr, nullptr) < 0) {
    return fail(not_a_picture);
  }
  std::unique_ptr<AVFormatContext, FormatClose> format(raw_format);
  // FFmpeg also opens films and sound, whose first frame or cover would otherwise pass for a
  // picture.
  if (!IsPictureDemuxer(format->iformat->name)) {
    return fail(not_a_picture + " (FFmpeg reads it as " + format->iformat->name +
                ", not as a picture)");
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || codec == nullptr) return fail(not_a_picture);
  CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx) return fail("cannot be read: out of memory");
  if (avcodec_parameters_to_context(ctx.get(), format->streams[stream]->codecpar) < 0) {
    return fail(not_a_picture);
  }
  // Lets the decoder refuse a huge picture before it allocates the frame; SizeRefusal finds the
  // size in the message it logs.
  ctx->max_pixels = kMaxPicturePixels;
  // Without worker threads the decoder logs from this thread, which the unlocked list of messages
  // needs.
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return fail(not_a_picture);

  AvPacket packet(av_packet_alloc());
  AvFrame frame(av_frame_alloc());
  if (!packet || !frame) return fail("cannot be read: out of memory");
  bool got = false;
  bool flushed = false;
  // A packet the decoder refuses may be followed by one it takes: what counts is whether a
  // picture comes out before the file ends.
  while (!got && !flushed) {
    if (av_read_frame(format.get(), packet.get()) < 0) {
      flushed = true;
      // A null packet marks the end, so a decoder still holding back a frame gives it out to the
      // receive below. A read error is treated like the end of the file.
      avcodec_send_packet(ctx.get(), nullptr);
    } else if (packet->stream_index != stream) {
      av_packet_unref(packet.get());
      // Nothing new went to the decoder, so there is no frame to ask for.
      continue;
    } else {
      avcodec_send_packet(ctx.get(), packet.get());
      av_packet_unref(packet.get());
    }
    got = avcodec_receive_frame(ctx.get(), frame.get()) >= 0;
  }
  if (!got) {
    // A size refusal is the clearest reason and goes first, then FFmpeg's last message, then the
    // bare text.
    if (auto refusal = SizeRefusal(log.lines())) return fail(*refusal);
    if (!log.last().empty()) return fail(not_a_picture + " (" + log.last() + ")");
    return fail(not_a_picture);
  }
  if (frame->width <= 0 || frame->height <= 0) return fail(not_a_picture);
  // max_pixels limits the area but not a single side, so a long thin picture is caught here. The
  // product is taken in 64 bits so that it cannot overflow.
  if (frame->width > kMaxPictureSide || frame->height > kMaxPictureSide ||
      int64_t{frame->width} * frame->height > kMaxPicturePixels) {
    return fail(TooLarge(frame->width, frame->height));
  }
  auto picture = FromFrame(*frame, &why);
  if (!picture) return fail(why);
  if (const AVDictionaryEntry* o = av_dict_get(frame->metadata, "Orientation", nullptr, 0)) {
    // Text that is not a number gives 0, which TurnUpright ignores. Turning after FromFrame keeps
    // RGB, indices and pixel shape in step.
    TurnUpright(*picture, std::atoi(o->value));
  }
  picture->codec = codec->name;
  return picture;
}

std::vector<uint8_t> FitToScreen(const SourcePicture& picture, Fit fit) {
  // Zeros are black: whatever the plan's screen rectangle leaves uncovered stays as the bars of a
  // padded picture.
  std::vector<uint8_t> screen(kScreenBytes * 3, 0);
  const FitPlan plan =
      PlanFit(picture.width, picture.height, picture.aspect_num, picture.aspect_den, fit);
  const PixelRect& s = plan.source;
  const PixelRect& d = plan.screen;
  const auto source_stride = static_cast<std::size_t>(picture.width) * 3;
  const uint8_t* from = picture.rgb.data() + static_cast<std::size_t>(s.y) * source_stride +
                        static_cast<std::size_t>(s.x) * 3;
  uint8_t* to = screen.data() +
                (static_cast<std::size_t>(d.y) * kScreenWidth + static_cast<std::size_t>(d.x)) * 3;
  // Equal sizes are copied row by row, so the pixels come through exactly; even a scaler set to
  // the same size could alter them. The two strides differ when a part of a wider picture is
  // taken.
  if (s.width == d.width && s.height == d.height) {
    for (int y = 0; y < d.height; ++y) {
      std::memcpy(to + static_cast<std::size_t>(y) * kScreenWidth * 3,
                  from + static_cast<std::size_t>(y) * source_stride,
                  static_cast<std::size_t>(d.width) * 3);
    }
    return screen;
  }
  Sws sws(sws_getContext(s.width, s.height, AV_PIX_FMT_RGB24, d.width, d.height, AV_PIX_FMT_RGB24,
                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                         nullptr, nullptr, nullptr));
  if (!sws) return screen;
  const uint8_t* src[4] = {from, nullptr, nullptr, nullptr};
  // The stride stays that of the whole picture although from points into it, so each row skips the
  // columns cut off at the sides.
  const int src_stride[4] = {static_cast<int>(source_stride), 0, 0, 0};
  uint8_t* dst[4] = {to, nullptr, nullptr, nullptr};
  const int dst_stride[4] = {kScreenWidth * 3, 0, 0, 0};
  LogCapture quiet;  // swscale's notes on unaligned rows
  sws_scale(sws.get(), src, src_stride, 0, s.height, dst, dst_stride);
  return screen;
}

// First tries to give each colour its own palette entry; if there are more than 256, FFmpeg builds
// a palette and dithers the picture to it. The input must be exactly 320x200 in RGB.
std::optional<ScreenPicture> ReduceColours(std::span<const uint8_t> rgb, std::string* error) {
  ScreenPicture out;
  out.pixels.resize(kScreenBytes);
  if (rgb.size() != kScreenBytes * 3) {
    *error = "not a 320x200 picture";
    return std::nullopt;
  }
  // At most 256 colours: each its own entry, exactly.
  std::unordered_map<uint32_t, uint8_t> entries;
  bool few = true;
  for (std::size_t i = 0; i < kScreenBytes && few; ++i) {
    const uint32_t colour =
        uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    // The index is the number of colours seen before this one, so entries are numbered from 0 in
    // order of appearance. A 257th colour would wrap to index 0, but the check below leaves the
    // loop before that index is used.
    auto [it, added] = entries.try_emplace(colour, static_cast<uint8_t>(entries.size()));
    if (added && entries.size() > 256) {
      few = false;
      break;
    }
    out.pixels[i] = it->second;
  }
  if (few) {
    // The map has no useful order, so the stored index decides where each colour goes. These
    // entries keep their full 8 bits, unlike the generated palette further down.
    for (const auto& [colour, index] : entries) {
      out.palette[3 * std::size_t{index}] = static_cast<uint8_t>(colour >> 16);
      out.palette[3 * std::size_t{index} + 1] = static_cast<uint8_t>(colour >> 8);
      out.palette[3 * std::size_t{index} + 2] = static_cast<uint8_t>(colour);
    }
    out.colours = static_cast<int>(entries.size());
    out.exact = true;
    return out;
  }

  LogCapture log;
  auto fail = [&](const std::string& what) -> std::optional<ScreenPicture> {
    *error = "colour reduction failed: " + what + (log.last().empty() ? "" : ": " + log.last());
    return std::nullopt;
  };
  std::unique_ptr<AVFilterGraph, GraphFree> graph(avfilter_graph_alloc());
  if (!graph) return fail("out of memory");
  graph->nb_threads = 1;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  char args[128];
  // RGB32 is a native-endian 0xAARRGGBB word, the layout in which the rows are filled below; the
  // two must change together.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1",
                kScreenWidth, kScreenHeight, static_cast<int>(AV_PIX_FMT_RGB32));
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                   graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                   nullptr, graph.get()) < 0) {
    return fail("no buffer filters");
  }
  // Holds the sink to palette pictures. It must be set before the graph is configured, when the
  // formats are settled.
  const AVPixelFormat sink_format = AV_PIX_FMT_PAL8;
  if (av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(&sink_format),
                     static_cast<int>(sizeof sink_format), AV_OPT_SEARCH_CHILDREN) < 0) {
    return fail("the sink takes no palette pictures");
  }
  std::unique_ptr<AVFilterInOut, InOutFree> outputs(avfilter_inout_alloc());
  std::unique_ptr<AVFilterInOut, InOutFree> inputs(avfilter_inout_alloc());
  if (!outputs || !inputs) return fail("out of memory");
  // Seen from outside the parsed text: the source's output feeds the open input of split, and the
  // sink takes the open output of paletteuse. The names are duplicated because avfilter_inout_free
  // frees them.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  // The parser rewrites both list pointers, so the owners let go first; whatever it leaves is
  // freed right after, on success and on failure alike.
  AVFilterInOut* in_list = inputs.release();
  AVFilterInOut* out_list = outputs.release();
  const int parsed = avfilter_graph_parse_ptr(
      graph.get(),
      "split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0:stats_mode=full[p];"
      "[b][p]paletteuse=dither=sierra2_4a:diff_mode=none",
      &in_list, &out_list, nullptr);
  avfilter_inout_free(&in_list);
  avfilter_inout_free(&out_list);
  if (parsed < 0) return fail("palettegen and paletteuse are missing");
  if (avfilter_graph_config(graph.get(), nullptr) < 0) return fail("the graph does not configure");

  AvFrame frame(av_frame_alloc());
  AvFrame reduced(av_frame_alloc());
  if (!frame || !reduced) return fail("out of memory");
  frame->format = AV_PIX_FMT_RGB32;
  frame->width = kScreenWidth;
  frame->height = kScreenHeight;
  frame->pts = 0;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("out of memory");
  for (int y = 0; y < kScreenHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(frame->data[0] +
                                            static_cast<std::ptrdiff_t>(y) * frame->linesize[0]);
    for (int x = 0; x < kScreenWidth; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * kScreenWidth + x) * 3;
      // Full alpha marks each pixel opaque, so palettegen counts them all.
      row[x] = 0xFF000000u | uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
    }
  }
  // The null frame ends the stream. palettegen gives out its palette at that point, so without it
  // the sink would have no picture to return.
  if (av_buffersrc_add_frame(source, frame.get()) < 0 ||
      av_buffersrc_add_frame(source, nullptr) < 0) {
    return fail("the picture was not taken");
  }
  if (av_buffersink_get_frame(sink, reduced.get()) < 0 || reduced->format != AV_PIX_FMT_PAL8 ||
      reduced->width != kScreenWidth || reduced->height != kScreenHeight) {
    return fail("no picture came out");
  }
  uint32_t argb[256];
  std::memcpy(argb, reduced->data[1], sizeof argb);
  for (std::size_t i = 0; i < 256; ++i) {
    // Entries are moved to levels the DAC can show after the pixels have been mapped, so the
    // indices stay as they are. Two entries may become equal by this.
    out.palette[3 * i] = AtDacLevel(static_cast<uint8_t>(argb[i] >> 16));
    out.palette[3 * i + 1] = AtDacLevel(static_cast<uint8_t>(argb[i] >> 8));
    out.palette[3 * i + 2] = AtDacLevel(static_cast<uint8_t>(argb[i]));
  }
  bool used[256] = {};
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint8_t* row = reduced->data[0] + static_cast<std::ptrdiff_t>(y) * reduced->linesize[0];
    // Overwrites the indices that the first attempt left in part of the picture.
    std::memcpy(&out.pixels[static_cast<std::size_t>(y) * kScreenWidth], row, kScreenWidth);
    for (int x = 0; x < kScreenWidth; ++x) used[row[x]] = true;
  }
  // Counts the indices in use, not distinct colours, so unused palette entries do not add to it.
  // exact is left unset, as colours were changed.
  out.colours = static_cast<int>(std::count(std::begin(used), std::end(used), true));
  return out;
}

std::optional<ScreenPicture> MakeScreenPicture(const SourcePicture& picture, Fit fit,
                                               std::string* error) {
  // Such a picture keeps its own indices and palette order, and fit plays no part. A paletted
  // picture of another size goes by its RGB, since indices cannot be blended in scaling.
  if (picture.indexed && picture.width == kScreenWidth && picture.height == kScreenHeight) {
    ScreenPicture out;
    out.pixels = picture.indices;
    out.palette = picture.palette;
    bool used[256] = {};
    for (uint8_t i : out.pixels) used[i] = true;
    out.colours = static_cast<int>(std::count(std::begin(used), std::end(used), true));
    out.exact = true;
    return out;
  }
  return ReduceColours(FitToScreen(picture, fit), error);
}

// Words the report by the same tests that choose the conversion, so they must stay in step with
// PlanFit and MakeScreenPicture. A typical result is "1920x1080 png, cropped, 256 colours"; a
// screen-sized picture is not called cropped, as it is taken whole.
std::string DescribeConversion(const SourcePicture& picture, Fit fit, const ScreenPicture& screen) {
  std::string text = std::to_string(picture.width) + "x" + std::to_string(picture.height) + " " +
                     picture.codec + ", ";
  const bool screen_size = picture.width == kScreenWidth && picture.height == kScreenHeight;
  if (screen_size && picture.indexed) {
    text += "its own pixels and palette";
  } else if (screen_size) {
    text += "its own pixels";
  } else {
    text += fit == Fit::kCrop ? "cropped" : fit == Fit::kScale ? "scaled" : "padded";
  }
  text += ", " + std::to_string(screen.colours) + (screen.exact ? " colours, exactly" : " colours");
  return text;
}

std::vector<uint8_t> ScreenPcx(const ScreenPicture& picture) {
  return writers::EncodePcx(picture.pixels, picture.palette);
}

// Tells whether a file already has the form the player loads: the header fields are compared
// first, then the run-length data is measured to see that it fills the screen and is followed by a
// palette.
bool IsScreenPcx(std::span<const uint8_t> file) {
  const auto header = ReadPcxHeader(file);
  if (!header || header->manufacturer != kPcxZSoft || header->version != kPcxVersion30 ||
      header->encoding != kPcxRunLengthEncoded || header->bits_per_pixel != kPcx256Bits ||
      header->planes != kPcx256Planes || PcxWidth(*header) != kScreenWidth ||
      PcxHeight(*header) != kScreenHeight) {
    return false;
  }
  const PcxExtent extent = MeasurePcx(file, kScreenWidth, kScreenHeight);
  // The order of these tests matters: both bounds on bytes_read must hold before the marker is
  // read, or the index could pass the end of the file or fall below zero. The marker is the byte
  // just before the palette.
  return extent.pixels_written == kScreenBytes && extent.bytes_read <= file.size() &&
         extent.bytes_read >= kPcxHeaderSize + 1 + kPcxPaletteSize &&
         file[extent.bytes_read - kPcxPaletteSize - 1] == kPcxPaletteMarker;
}

}  // namespace sav
