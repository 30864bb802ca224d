// Any picture as a 320x200 256-colour screen picture for the player: decoded by FFmpeg's
// libraries, fitted to the screen as the VGA showed it (320x200 at 4:3, so pixels a little
// taller than wide), and reduced to at most 256 colours by libavfilter's palettegen and
// paletteuse. The steps are apart so that `pcx`, `new` and the tests can take each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "writers/pcx_writer.h"

namespace sav {

// The screen: kScreenWidth x kScreenHeight (host.h), kScreenBytes pixels.

// What a picture may be: a file of at most 256 MiB, at most 32,768 pixels on a side and
// 64 Mi pixels in all (8192x8192), so that a file claiming a huge picture is refused before
// anything that size is allocated.
constexpr std::size_t kMaxPictureFileSize = std::size_t{256} << 20;
constexpr int kMaxPictureSide = 32768;
constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

// How a picture of another shape fills the 4:3 screen.
enum class Fit {
  kCrop,   // fill the screen, cutting what reaches past it (centred)
  kScale,  // stretch the whole picture to the screen
  kPad,    // the whole picture inside the screen, with black bars
};
std::optional<Fit> FitFromName(std::string_view name);  // "crop", "scale", "pad"
const char* FitName(Fit fit);

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The part of the picture that is shown and where on the screen it goes.
struct FitPlan {
  PixelRect source;
  PixelRect screen;
  bool operator==(const FitPlan&) const = default;
};

// The plan for a picture of `width` x `height` pixels, each `aspect_num`/`aspect_den` as wide as
// it is high (1/1 for square pixels). The screen is taken at 4:3, so a 4:3 picture fills it.
// A picture of exactly 320x200 is taken as made for the screen: its pixels are the screen's.
FitPlan PlanFit(int width, int height, int aspect_num, int aspect_den, Fit fit);

// A decoded picture, composited onto black where it has alpha.
struct SourcePicture {
  int width = 0;
  int height = 0;
  int aspect_num = 1;  // the pixels' shape, from the file (1/1 when it says nothing)
  int aspect_den = 1;
  std::vector<uint8_t> rgb;  // width x height pixels of red, green, blue
  // A palette picture (PNG, BMP, PCX with a palette) keeps its indices and palette too.
  bool indexed = false;
  std::vector<uint8_t> indices;
  writers::PcxPalette palette{};
  std::string codec;  // FFmpeg's name of the file's kind: "png", "mjpeg", "gif"
};

// Decodes the first picture of a file in memory (`name` gives its extension to the probe; no
// other file is ever opened), turned upright as its EXIF orientation says. nullopt, with why
// in one line in `error`: not a picture FFmpeg reads, or one too large.
std::optional<SourcePicture> DecodePicture(std::span<const uint8_t> file, std::string_view name,
                                           std::string* error);

// The picture fitted to the screen: 320x200 pixels of red, green, blue, black around what
// the plan leaves uncovered. Scaled with a bicubic filter; when the plan is the whole picture
// onto the whole screen unscaled, the pixels are the picture's own.
std::vector<uint8_t> FitToScreen(const SourcePicture& picture, Fit fit);

struct ScreenPicture {
  std::vector<uint8_t> pixels;  // 64,000 palette indices
  writers::PcxPalette palette{};
  int colours = 0;     // palette entries the pixels use
  bool exact = false;  // the pixels show the fitted colours exactly
};

// 320x200 red, green, blue pixels in at most 256 colours. A picture that has no more keeps
// them exactly (palette in order of first appearance); any other goes through palettegen and
// paletteuse (Sierra Lite error diffusion), and its palette is rounded to the DAC's six bits
// a component, written as the eight the VGA shows. nullopt, with why, if the filters fail.
std::optional<ScreenPicture> ReduceColours(std::span<const uint8_t> rgb, std::string* error);

// The whole conversion: a palette picture of exactly 320x200 as it is (indices and palette),
// any other fitted and reduced.
std::optional<ScreenPicture> MakeScreenPicture(const SourcePicture& picture, Fit fit,
                                               std::string* error);

// What the conversion did, for a line of the tool's: "1024x768 mjpeg, cropped, 256 colours".
std::string DescribeConversion(const SourcePicture& picture, Fit fit, const ScreenPicture& screen);

// The PCX file of a screen picture (version 5, run-length encoded, the palette at the end).
std::vector<uint8_t> ScreenPcx(const ScreenPicture& picture);

// True when `file` already is what the player shows as it is: a 320x200 PCX of 8 bits in one
// plane whose image data makes exactly the screen's pixels, followed by the marker and the
// whole palette.
bool IsScreenPcx(std::span<const uint8_t> file);

}  // namespace sav
