// Making a demo on the command line: `pcx` turns pictures of every kind into the PCX the player
// loads, `new` writes a starting demo that check passes and render plays to its end; and the
// pure parts under them (the fitting, the 8.3 names, the scenes' effects).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "fixtures/demo.h"
#include "output/png_file.h"
#include "screen/pcx.h"
#include "screen/vga.h"
#include "tool/make/names.h"
#include "tool/make/new_demo.h"
#include "tool/make/picture.h"
#include "tool/scene_script.h"

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::RunProgram;
using testing::TempDir;

using Rgb = std::vector<uint8_t>;  // pixels of red, green, blue

// --- Pictures the tests make -------------------------------------------------------------------

std::vector<uint8_t> Png(int width, int height, const Rgb& rgb) {
  // The encoder gets a bare pointer, so rgb must hold width * height * 3 bytes. A failed encoding
  // throws, which gtest reports as a failure of the running test with the encoder's own message.
  std::string error;
  auto png = EncodeRgbPng(width, height, rgb.data(), &error);
  if (!png) throw std::runtime_error(error);
  return *png;
}

// A picture of smooth skies, a soft sun, textured hills and a little noise: far more than 256
// colours, as a photograph has.
Rgb PhotoLike(int width, int height) {
  Rgb rgb(static_cast<std::size_t>(width) * height * 3);
  // The seed is fixed and belongs to this call, so the same size gives the same picture on each
  // run and the measured decibels can be compared between runs.
  uint32_t seed = 12345;
  auto noise = [&seed]() {
    // A linear congruential step; the unsigned arithmetic wraps at 32 bits by definition. The top
    // four bits give 0..15, so the noise runs from -8 to 7.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 28) - 8;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double fx = static_cast<double>(x) / width;
      const double fy = static_cast<double>(y) / height;
      double r = 70 + 150 * fy;
      double g = 120 + 80 * fy;
      double b = 235 - 110 * fy;
      // Distance from the sun's centre, with the vertical part rescaled to widths so that the sun
      // is round in a picture of any shape. The glow is full within 0.05 of the width and gone at
      // 0.15: in a picture 800 wide, 40 and 120 pixels from the centre.
      const double sun = std::hypot(fx - 0.7, (fy - 0.3) * height / width) / 0.1;
      const double glow = std::clamp(1.5 - sun, 0.0, 1.0);
      r += (255 - r) * glow;
      g += (230 - g) * glow;
      b += (120 - b) * glow;
      if (fy > 0.62 + 0.08 * std::sin(fx * 9.0)) {
        const double texture = 18 * std::sin(x * 0.31) * std::sin(y * 0.23);
        r = 40 + 60 * fx + texture;
        g = 110 + 70 * (1 - fy) + texture;
        b = 35 + texture / 2;
      }
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
      // The noise is added before the clamp: red is 255 at the heart of the sun, and a noise of 7
      // would otherwise wrap round to a dark 6. Each channel draws its own noise, red first, so
      // reordering these lines changes the picture.
      rgb[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(r) + noise(), 0, 255));
      rgb[i + 1] = static_cast<uint8_t>(std::clamp(static_cast<int>(g) + noise(), 0, 255));
      rgb[i + 2] = static_cast<uint8_t>(std::clamp(static_cast<int>(b) + noise(), 0, 255));
    }
  }
  return rgb;
}

// Three bands across (or down) the picture: red for the first quarter, green for the middle
// half, blue for the last quarter, so that what each fit keeps shows in the colours.
Rgb Bands(int width, int height, bool across) {
  // The pixels start black, and the loop then sets one channel of each to 255.
  Rgb rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double at = across ? static_cast<double>(x) / width : static_cast<double>(y) / height;
      // The band number is also the offset of the channel to light: 0 red, 1 green, 2 blue. With a
      // width of 640 the bands begin at 0, 160 and 480, an edge pixel belonging to the band after
      // it (160 / 640 is exactly 0.25, so green).
      const int band = at < 0.25 ? 0 : at < 0.75 ? 1 : 2;
      rgb[(static_cast<std::size_t>(y) * width + x) * 3 + static_cast<std::size_t>(band)] = 255;
    }
  }
  return rgb;
}

// A 320x200 palette picture using all 256 entries, each a colour of its own.
struct IndexedPicture {
  std::vector<uint8_t> indices;
  RgbPalette palette;
};
IndexedPicture IndexedScreen() {
  IndexedPicture p;
  p.indices.resize(kScreenBytes);
  for (std::size_t i = 0; i < kScreenBytes; ++i) {
    const std::size_t x = i % 320;
    const std::size_t y = i / 320;
    // The top row alone reaches all 256 entries: there y is 0 and the index is 3x mod 256, and
    // since 3 shares no factor with 256, the first 256 columns give each value once.
    p.indices[i] = static_cast<uint8_t>((x * 3 + y * 5 + (x * y) % 7) % 256);
  }
  for (std::size_t e = 0; e < 256; ++e) {
    // Red equals the entry number, so no two entries share a colour and a mixed-up index shows as
    // a wrong colour. Entry 0 is (0, 255, 0), entry 255 is (255, 0, 249).
    p.palette[3 * e] = static_cast<uint8_t>(e);
    p.palette[3 * e + 1] = static_cast<uint8_t>(255 - e);
    p.palette[3 * e + 2] = static_cast<uint8_t>(e * 7 % 256);
  }
  return p;
}

std::vector<uint8_t> IndexedPng(const IndexedPicture& p) {
  // The size is fixed at 320x200, so p.indices must hold a whole screen, as IndexedScreen makes
  // it.
  std::string error;
  auto png = EncodePalettedPng(320, 200, p.indices.data(), p.palette, &error);
  if (!png) throw std::runtime_error(error);
  return *png;
}

// Quadrants of an RGBA picture: opaque red, half-transparent white, transparent green, opaque
// blue; over black they are red, mid grey, black and blue.
std::vector<uint8_t> QuadrantsWithAlpha(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  const uint8_t quadrant[4][4] = {
      {255, 0, 0, 255}, {255, 255, 255, 128}, {0, 255, 0, 0}, {0, 0, 255, 255}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The quadrants are numbered in reading order: bit 0 is the right half, bit 1 the lower
      // half. In a 640x480 picture the pixel (400, 100) is in quadrant 1, the half-transparent
      // white.
      const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
      std::copy(quadrant[q], quadrant[q] + 4, &rgba[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
  }
  std::string error;
  auto png = EncodeRgbaPng(width, height, rgba.data(), &error);
  if (!png) throw std::runtime_error(error);
  return *png;
}

// A JPEG with an EXIF block saying how to turn it upright (orientation 1..8), put after its
// start marker.
std::vector<uint8_t> WithExifOrientation(const std::vector<uint8_t>& jpeg, uint8_t orientation) {
  // The length of 34 counts its own two bytes but not the two of the marker, so 36 bytes are
  // inserted. It is high byte first, as in all JPEG segments, while the fields after "II" are low
  // byte first. The orientation is a short in a four-byte value field, so it takes the first two
  // bytes and zeros fill the rest.
  const std::vector<uint8_t> app1 = {
      0xFF, 0xE1, 0,  34, 'E', 'x', 'i', 'f', 0,           0,  // the segment, 34 bytes long
      'I',  'I',  42, 0,  8,   0,   0,   0,                    // little-endian TIFF, the IFD at 8
      1,    0,                                                 // one entry:
      0x12, 0x01, 3,  0,  1,   0,   0,   0,   orientation, 0, 0, 0,  // orientation, one short
      0,    0,    0,  0};                                            // no next IFD
  // The first two bytes are the JPEG's start marker, which has to stay in front; everything after
  // it follows the new segment unchanged. The input must hold at least those two bytes.
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The CRC that PNG chunks use, a bit at a time, low bit first. It returns the running value
// without the final inversion, so the callers write ~Crc32(...).
uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0xFFFFFFFFu) {
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction turns the low bit into a mask: 0 - 1 is all ones and lets the polynomial
    // through, 0 - 0 is zero and leaves a plain shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// A PNG that claims `width` x `height` pixels and holds none of them.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // PNG stores its lengths, sizes and checksums high byte first: 20000 is 0x4E20 and goes out as
  // 00 00 4E 20.
  auto be32 = [&png](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(v >> s));
  };
  // The length counts the chunk's data alone, not its type or checksum: four bytes each of width
  // and height and five of format make 13.
  be32(13);
  // The checksum covers the type and the data but not the length before them, so the start is
  // noted here. It is kept as an index because the vector may move its storage as it grows, which
  // would leave a pointer dangling.
  const std::size_t chunk = png.size();
  for (char c : std::string("IHDR")) png.push_back(static_cast<uint8_t>(c));
  be32(width);
  be32(height);
  png.insert(png.end(), {8, 2, 0, 0, 0});  // 8 bits, truecolour
  be32(~Crc32(&png[chunk], png.size() - chunk));
  // An image chunk of an empty zlib stream: the decoder takes a frame for it.
  be32(8);
  const std::size_t data = png.size();
  for (char c : std::string("IDAT")) png.push_back(static_cast<uint8_t>(c));
  // Eight bytes, matching the length above: the two-byte zlib header, a final deflate block with
  // nothing in it, and the Adler-32 checksum of no data, which is 1.
  png.insert(png.end(), {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  be32(~Crc32(&png[data], png.size() - data));
  // The closing IEND chunk has no data, so its length is 0 and its checksum covers just the four
  // letters of its type.
  be32(0);
  const std::size_t end = png.size();
  for (char c : std::string("IEND")) png.push_back(static_cast<uint8_t>(c));
  be32(~Crc32(&png[end], 4));
  return png;
}

// --- What the player makes of a PCX ---------------------------------------------------------

struct LoadedPcx {
  PcxFileHeader header;
  std::size_t size = 0;
  PcxExtent extent;
  std::vector<uint8_t> pixels;  // as the player's decoder writes them
  RgbPalette palette{};         // the file's 8-bit entries
  bool marker = false;          // the 0x0C before them
  // Looks each pixel up in the file's own palette, giving three 8-bit values a pixel that can be
  // compared with FitToScreen's result. pixels must already hold a whole screen, as ReadPcx leaves
  // it.
  Rgb Colours() const {
    Rgb rgb(kScreenBytes * 3);
    for (std::size_t i = 0; i < kScreenBytes; ++i) {
      std::copy_n(&palette[3 * std::size_t{pixels[i]}], 3, &rgb[3 * i]);
    }
    return rgb;
  }
  // Counts the palette entries that the pixels refer to, not distinct colours: two entries holding
  // the same colour count as two.
  int ColoursUsed() const {
    std::vector<bool> used(256);
    for (uint8_t p : pixels) used[p] = true;
    return static_cast<int>(std::count(used.begin(), used.end(), true));
  }
};

// Loads a file through the player's own header reader, measurer and decoder, so that the tests
// judge a PCX by what the player would make of it. It checks nothing itself: an unreadable header
// leaves the default one in place, and ExpectPlayerPcx then compares the fields.
LoadedPcx ReadPcx(const fs::path& path) {
  const std::vector<uint8_t> file = ReadBytes(path);
  LoadedPcx pcx;
  pcx.size = file.size();
  if (auto header = ReadPcxHeader(file)) pcx.header = *header;
  pcx.extent = MeasurePcx(file, 320, 200);
  BufferPtr buffer = NewBuffer();
  DecodePcx(file, *buffer, 320, 200);
  pcx.pixels.assign(buffer->begin(), buffer->begin() + kScreenBytes);
  // The palette is taken from the very end of the file and the marker from the byte before it. The
  // comparison is strict so that this byte exists: a file of exactly the palette's size would put
  // the marker's index below zero.
  if (file.size() > kPcxPaletteSize) {
    std::copy(file.end() - kPcxPaletteSize, file.end(), pcx.palette.begin());
    pcx.marker = file[file.size() - kPcxPaletteSize - 1] == kPcxPaletteMarker;
  }
  return pcx;
}

// The file is the player's kind of picture: version 5, run-length encoded, 8 bits in one
// plane, 320x200, whose data makes exactly the screen and ends in the marker and the palette.
void ExpectPlayerPcx(const LoadedPcx& pcx) {
  EXPECT_EQ(pcx.header.manufacturer, kPcxZSoft);
  EXPECT_EQ(pcx.header.version, kPcxVersion30);
  EXPECT_EQ(pcx.header.encoding, kPcxRunLengthEncoded);
  EXPECT_EQ(pcx.header.bits_per_pixel, 8);
  EXPECT_EQ(pcx.header.planes, 1);
  EXPECT_EQ(PcxWidth(pcx.header), 320);
  EXPECT_EQ(PcxHeight(pcx.header), 200);
  EXPECT_EQ(pcx.extent.pixels_written, kScreenBytes);
  EXPECT_EQ(pcx.extent.bytes_read, pcx.size);
  EXPECT_TRUE(pcx.marker);
}

// Peak signal-to-noise ratio in decibels over all the channel values; higher is closer. The loop
// follows the length of a, so b must be at least as long, and a must not be empty. A mean squared
// error of 10 gives 10 * log10(65025 / 10), about 38.1 dB.
double Psnr(const Rgb& a, const Rgb& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  // Equal pictures have no error to divide by; 99 stands in for infinity and passes any of the
  // thresholds here.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The colour at (x, y) of a 320x200 picture.
std::array<int, 3> At(const Rgb& rgb, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * 320 + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// The picture as the tool fits it, before the colours are reduced: the reference for the
// reduction's quality.
Rgb FittedReference(const std::vector<uint8_t>& file, const std::string& name, Fit fit) {
  // This uses the tool's own decoder and fitting, so comparing a PCX with it measures the colour
  // reduction alone. It cannot tell whether the fit itself is right; the tests of the fits check
  // that against fixed colours and rectangles.
  std::string error;
  const auto source = DecodePicture(file, name, &error);
  if (!source) throw std::runtime_error(name + " " + error);
  return FitToScreen(*source, fit);
}

// Finds the program by walking PATH from left to right, with two usual directories if PATH is
// unset. If no directory has it, the bare name comes back, and any failure is left to whoever runs
// it.
fs::path OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // The test is <= so that an empty last entry is still looked at. With "/usr/bin:/bin", 13
  // characters, start goes 0, 9, 14 and the loop ends; without a further colon, find gives npos
  // and min cuts it to the length.
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

// Another encoder's file of `source`, made by FFmpeg's command line.
void Transcode(const fs::path& source, const fs::path& target) {
  // FFmpeg picks the target's format from its extension. -nostdin keeps it from reading the test's
  // input, -y stops it from asking before it overwrites, and the log level leaves just errors in
  // the text that the exception carries.
  const ProgramRun made = RunProgram({OnPath("ffmpeg").string(), "-nostdin", "-loglevel", "error",
                                      "-y", "-i", source.string(), target.string()});
  if (made.status != 0) throw std::runtime_error("ffmpeg: " + made.err);
}

ProgramRun Tool(const std::vector<std::string>& args, const fs::path& dir) {
  // The tool runs with dir as its working directory, so the plain names in the tests' arguments,
  // such as "kuva.png", resolve there and the PCX files land beside them.
  std::vector<std::string> argv = {SAVILOMA_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, dir);
}

int Lines(const std::string& text) {
  // Counts line ends, so a last line without one is not counted: a message that must be one line
  // also has to end in a newline.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// --- pcx ------------------------------------------------------------------------------------

constexpr double kPhotoPsnr = 38.0;  // dB, a photograph's fitted colours against the PCX's
// 36 dB is a mean squared error of about 16, or 4 levels of 255 a channel; the 38 dB above is
// about 10, or 3.2 levels.
constexpr double kJpegPsnr = 36.0;   // the same through JPEG's own loss

TEST(PcxCommand, EveryKindOfInputWithItsResultAndStatus) {
  // These two are made once and captured by reference in the table's functions, so they have to be
  // declared before the table and outlive it.
  const IndexedPicture indexed = IndexedScreen();
  const std::vector<uint8_t> photo = Png(800, 600, PhotoLike(800, 600));
  struct Case {
    const char* what;
    // Writes the input into the directory; returns the arguments after "pcx".
    std::function<std::vector<std::string>(const TempDir&)> make;
    int status;
    const char* output;  // the PCX written, or null for none
    // Called after the general checks of the PCX have run. It may be null where output is null,
    // since such a row never reaches the call.
    std::function<void(const TempDir&, const LoadedPcx&)> expect;
    // A row without an output must set this: the pointer goes straight to std::string::find, which
    // does not accept null.
    const char* message = nullptr;  // in the one line on standard error
  } cases[] = {
      {"an indexed 320x200 PNG: its pixels and palette exactly",
       [&](const TempDir& d) {
         WriteBytes(d / "kuva.png", IndexedPng(indexed));
         return std::vector<std::string>{"kuva.png"};
       },
       0, "KUVA.PCX",
       [&](const TempDir&, const LoadedPcx& pcx) {
         // The indices themselves must match, not just the colours they stand for: a converter
         // that renumbered the palette would still look right on screen but fails here.
         EXPECT_EQ(pcx.pixels, indexed.indices);
         EXPECT_EQ(pcx.palette, indexed.palette);
       }},
      {"a photograph of 800x600: at most 256 colours, close to the source",
       [&](const TempDir& d) {
         WriteBytes(d / "holiday-photo.png", photo);
         return std::vector<std::string>{"holiday-photo.png"};
       },
       0, "HOLIDAY-.PCX",
       [&](const TempDir& d, const LoadedPcx& pcx) {
         // The command is run without --fit, so the reference must use the fit that the tool takes
         // by default. At 4:3 the crop cuts nothing away, and the whole photograph is compared.
         const Rgb reference =
             FittedReference(ReadBytes(d / "holiday-photo.png"), "x.png", Fit::kCrop);
         const double psnr = Psnr(pcx.Colours(), reference);
         EXPECT_GE(psnr, kPhotoPsnr);
         // Closeness alone does not show that the palette is put to use; more than 200 entries
         // must appear in the pixels.
         EXPECT_GT(pcx.ColoursUsed(), 200);
         std::printf("photograph: %.2f dB in %d colours\n", psnr, pcx.ColoursUsed());
       }},
      {"a picture with alpha: laid over black",
       [&](const TempDir& d) {
         WriteBytes(d / "alpha.png", QuadrantsWithAlpha(640, 480));
         return std::vector<std::string>{"alpha.png", "-o", "ALPHA.PCX"};
       },
       0, "ALPHA.PCX",
       [&](const TempDir&, const LoadedPcx& pcx) {
         const Rgb rgb = pcx.Colours();
         // Allows two levels a channel, for rounding in the blend and in the reduction. The four
         // points are the centres of the quadrants on the 320x200 screen, far from the edges where
         // scaling mixes neighbours.
         auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
           for (int c = 0; c < 3; ++c) {
             if (std::abs(got[c] - want[c]) > 2) return false;
           }
           return true;
         };
         EXPECT_TRUE(near(At(rgb, 80, 50), {255, 0, 0}));
         EXPECT_TRUE(near(At(rgb, 240, 50), {128, 128, 128}));
         EXPECT_TRUE(near(At(rgb, 80, 150), {0, 0, 0}));
         EXPECT_TRUE(near(At(rgb, 240, 150), {0, 0, 255}));
       }},
      {"a GIF of 320x200: its colours exactly",
       [&](const TempDir& d) {
         WriteBytes(d / "source.png", IndexedPng(indexed));
         Transcode(d / "source.png", d / "anim.gif");
         return std::vector<std::string>{"anim.gif"};
       },
       0, "ANIM.PCX",
       [&](const TempDir& d, const LoadedPcx& pcx) {
         // The reference comes from the PNG, before FFmpeg wrote the GIF. Colours are compared
         // instead of indices because the GIF's encoder is free to order its palette differently.
         const Rgb source = FittedReference(ReadBytes(d / "source.png"), "source.png", Fit::kCrop);
         EXPECT_EQ(pcx.Colours(), source);
       }},
      {"a JPEG of 800x600: at most 256 colours, close to the source",
       [&](const TempDir& d) {
         WriteBytes(d / "photo.png", photo);
         Transcode(d / "photo.png", d / "photo.jpg");
         return std::vector<std::string>{"photo.jpg"};
       },
       0, "PHOTO.PCX",
       [&](const TempDir& d, const LoadedPcx& pcx) {
         // Measured against the PNG that the JPEG was made from, so the JPEG's own loss counts
         // too, hence the lower threshold.
         const Rgb reference = FittedReference(ReadBytes(d / "photo.png"), "photo.png", Fit::kCrop);
         const double psnr = Psnr(pcx.Colours(), reference);
         EXPECT_GE(psnr, kJpegPsnr);
         std::printf("JPEG: %.2f dB in %d colours\n", psnr, pcx.ColoursUsed());
       }},
      {"a JPEG from a camera held on its side (EXIF orientation 6): turned upright",
       [](const TempDir& d) {
         // Stored red on the left, blue on the right; shown upright red on top, blue below.
         WriteBytes(d / "side.png", Png(640, 480, Bands(640, 480, true)));
         Transcode(d / "side.png", d / "side.jpg");
         WriteBytes(d / "side.jpg", WithExifOrientation(ReadBytes(d / "side.jpg"), 6));
         return std::vector<std::string>{"side.jpg", "--fit", "scale"};
       },
       0, "SIDE.PCX",
       [](const TempDir&, const LoadedPcx& pcx) {
         const Rgb rgb = pcx.Colours();
         // Wide limits, because JPEG does not keep pure colours. Testing both ends of a line also
         // rules out a picture left unturned, whose right side would be blue at the top.
         auto reddest = [](std::array<int, 3> c) { return c[0] > 200 && c[2] < 60; };
         auto bluest = [](std::array<int, 3> c) { return c[2] > 200 && c[0] < 60; };
         EXPECT_TRUE(reddest(At(rgb, 20, 20)));
         EXPECT_TRUE(reddest(At(rgb, 300, 20)));
         EXPECT_TRUE(bluest(At(rgb, 20, 180)));
         EXPECT_TRUE(bluest(At(rgb, 300, 180)));
       }},
      {"a file of text",
       [](const TempDir& d) {
         const std::string text = "not a picture\n";
         WriteBytes(d / "notes.png", std::vector<uint8_t>(text.begin(), text.end()));
         return std::vector<std::string>{"notes.png"};
       },
       1, nullptr, nullptr, "'notes.png' is not a picture FFmpeg can read"},
      {"a missing file", [](const TempDir&) { return std::vector<std::string>{"gone.png"}; }, 1,
       nullptr, nullptr, "cannot read 'gone.png': No such file or directory"},
      {"a PNG claiming 20000x20000 pixels",
       [](const TempDir& d) {
         // The file is under a hundred bytes and its checksums are right, so it is the claimed
         // size that must be refused, before memory for 400 million pixels is asked for.
         WriteBytes(d / "huge.png", PngClaiming(20000, 20000));
         return std::vector<std::string>{"huge.png"};
       },
       1, nullptr, nullptr, "'huge.png' is 20000x20000, too large a picture"},
      {"a PNG claiming 10000x10000 pixels, more than 8192x8192",
       [](const TempDir& d) {
         // 100,000,000 pixels against 67,108,864. Each side is well under 32768, so it is the area
         // that is too large here.
         WriteBytes(d / "big.png", PngClaiming(10000, 10000));
         return std::vector<std::string>{"big.png"};
       },
       1, nullptr, nullptr, "'big.png' is 10000x10000, too large a picture"},
      {"a picture wider than 32768",
       [](const TempDir& d) {
         // The opposite case: a real picture of just 32769 pixels, whose area is small and whose
         // width is one over the limit.
         WriteBytes(d / "wide.png", Png(32769, 1, Rgb(32769 * 3, 7)));
         return std::vector<std::string>{"wide.png"};
       },
       1, nullptr, nullptr, "'wide.png' is 32769x1, too large a picture"},
      {"a name DOS cannot hold, without -o",
       [&](const TempDir& d) {
         WriteBytes(d / "my photo.png", photo);
         return std::vector<std::string>{"my photo.png"};
       },
       1, nullptr, nullptr, "holds ' ', which a DOS name cannot; give one with -o"},
      {"a directory",
       [](const TempDir& d) {
         fs::create_directory(d / "pics");
         return std::vector<std::string>{"pics"};
       },
       1, nullptr, nullptr, "'pics' is not a file"},
      {"no picture", [](const TempDir&) { return std::vector<std::string>{}; }, 2, nullptr, nullptr,
       "which picture?"},
      {"a fit there is not",
       [](const TempDir&) {
         // There is no x.png in the directory, yet the complaint must be about the fit and the
         // status 2: the arguments are checked before the picture is looked for.
         return std::vector<std::string>{"x.png", "--fit", "zoom"};
       },
       2, nullptr, nullptr, "--fit takes crop, scale or pad, not 'zoom'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> args = c.make(dir);
    args.insert(args.begin(), "pcx");
    const ProgramRun run = Tool(args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.output != nullptr) {
      // An ASSERT, because ReadPcx below needs the file. It leaves the whole test, so the rows
      // after a failing one are not run.
      ASSERT_TRUE(fs::is_regular_file(dir / c.output)) << run.out << run.err;
      EXPECT_EQ(Lines(run.out), 1) << run.out;
      const LoadedPcx pcx = ReadPcx(dir / c.output);
      ExpectPlayerPcx(pcx);
      EXPECT_LE(pcx.ColoursUsed(), 256);
      c.expect(dir, pcx);
    } else {
      // Status 1 means that the input was refused, and that takes exactly one line. For status 2,
      // a wrong command line, the number of lines is left open.
      if (c.status == 1) {
        EXPECT_EQ(Lines(run.err), 1) << run.err;
      }
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      // A refusal must leave no finished or half-written output. None of the refused inputs is
      // itself named .PCX, so any such file found here came from the tool.
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".PCX") << entry.path();
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
      }
    }
  }
}

// Each fit of a picture wider and one taller than 4:3, told by the colours at points away
// from the bands' edges: crop keeps the middle band alone, scale all three across the whole
// screen, pad all three between black bars.
TEST(PcxCommand, EachFitOfAWideAndATallPicture) {
  // Pure channel values, compared exactly below: the source is a lossless PNG of three colours,
  // and a flat area has nothing to lose in scaling or reduction.
  const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, black{0, 0, 0};
  struct Point {
    int x, y;
    std::array<int, 3> colour;
  };
  struct Case {
    int width, height;
    const char* fit;
    std::vector<Point> points;
  } cases[] = {
      // 640x240 is 8:3: twice as wide as the screen.
      {640, 240, "crop", {{5, 100, green}, {160, 100, green}, {314, 100, green}, {160, 5, green}}},
      {640, 240, "scale", {{20, 100, red}, {160, 100, green}, {300, 100, blue}, {160, 5, green}}},
      {640,
       240,
       "pad",
       {{160, 20, black}, {160, 180, black}, {20, 100, red}, {160, 100, green}, {300, 100, blue}}},
      // 240x640 is 3:8; padded it is 90 pixels wide, columns 115 to 204.
      {240, 640, "crop", {{160, 5, green}, {160, 100, green}, {160, 194, green}, {5, 100, green}}},
      {240, 640, "scale", {{20, 20, red}, {300, 100, green}, {160, 180, blue}}},
      {240,
       640,
       "pad",
       {{50, 100, black}, {270, 100, black}, {160, 20, red}, {160, 100, green}, {160, 180, blue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.fit);
    TempDir dir;
    // The bands run along the longer side, the one that a crop shortens, so that cropping removes
    // the red and the blue.
    WriteBytes(dir / "bands.png",
               Png(c.width, c.height, Bands(c.width, c.height, c.width > c.height)));
    const ProgramRun run = Tool({"pcx", "bands.png", "--fit", c.fit}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const LoadedPcx pcx = ReadPcx(dir / "BANDS.PCX");
    ExpectPlayerPcx(pcx);
    const Rgb rgb = pcx.Colours();
    for (const Point& p : c.points) {
      EXPECT_EQ(At(rgb, p.x, p.y), p.colour) << "at " << p.x << "," << p.y;
    }
  }
}

// --- The pure parts ---------------------------------------------------------------------------

TEST(MakePicture, PlanFitAtTheScreensFourByThree) {
  struct Case {
    // The aspect is the shape of one source pixel, width over height. For 720x576 at 16/15 the
    // picture is 720 * 16 / 15 = 768 units wide and 576 high, which is 4:3.
    int width, height, aspect_num, aspect_den;
    Fit fit;
    FitPlan plan;
  } cases[] = {
      // 4:3 fills the screen every way.
      {640, 480, 1, 1, Fit::kCrop, {{0, 0, 640, 480}, {0, 0, 320, 200}}},
      {640, 480, 1, 1, Fit::kPad, {{0, 0, 640, 480}, {0, 0, 320, 200}}},
      // So does PAL's 720x576 of pixels 16/15 wide.
      {720, 576, 16, 15, Fit::kPad, {{0, 0, 720, 576}, {0, 0, 320, 200}}},
      {720, 576, 16, 15, Fit::kCrop, {{0, 0, 720, 576}, {0, 0, 320, 200}}},
      // Twice as wide: crop the middle half, or pad to half the height.
      {640, 240, 1, 1, Fit::kCrop, {{160, 0, 320, 240}, {0, 0, 320, 200}}},
      {640, 240, 1, 1, Fit::kPad, {{0, 0, 640, 240}, {0, 50, 320, 100}}},
      {640, 240, 1, 1, Fit::kScale, {{0, 0, 640, 240}, {0, 0, 320, 200}}},
      // Tall: a 4:3 band across the middle, or a column 90 wide.
      {240, 640, 1, 1, Fit::kCrop, {{0, 230, 240, 180}, {0, 0, 320, 200}}},
      {240, 640, 1, 1, Fit::kPad, {{0, 0, 240, 640}, {115, 0, 90, 200}}},
      // 320x200 is the screen's own, whatever the fit; 320x240 of square pixels is 4:3.
      {320, 200, 1, 1, Fit::kPad, {{0, 0, 320, 200}, {0, 0, 320, 200}}},
      {320, 240, 1, 1, Fit::kCrop, {{0, 0, 320, 240}, {0, 0, 320, 200}}},
      // 16:9 padded: 150 lines; cropped: 4/3 of the height wide.
      {1920, 1080, 1, 1, Fit::kPad, {{0, 0, 1920, 1080}, {0, 25, 320, 150}}},
      {1920, 1080, 1, 1, Fit::kCrop, {{240, 0, 1440, 1080}, {0, 0, 320, 200}}},
      // Extremes keep at least a pixel.
      {32768, 1, 1, 1, Fit::kPad, {{0, 0, 32768, 1}, {0, 99, 320, 1}}},
      {1, 32768, 1, 1, Fit::kCrop, {{0, 16383, 1, 1}, {0, 0, 320, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + FitName(c.fit));
    // The extremes depend on rounding up to one pixel: 32768x1 padded would be far less than a
    // line high, becomes one, and is centred at (200 - 1) / 2 = 99. A 320x200 source skips the 4:3
    // arithmetic, which would have padded it to about 167 lines.
    const FitPlan plan = PlanFit(c.width, c.height, c.aspect_num, c.aspect_den, c.fit);
    EXPECT_EQ(plan.source, c.plan.source);
    EXPECT_EQ(plan.screen, c.plan.screen);
  }
}

// The name is what stands before the first dot, cut to eight characters, in capitals, with the
// given extension put on: "song_final.it.s3m" gives SONG_FIN.S3M. Nothing before the dot, as in
// ".hidden.png", or a character that a DOS name cannot hold is refused instead of being repaired.
TEST(MakePicture, DemoFileNamesCutToEightThree) {
  struct Case {
    const char* file;
    const char* extension;
    const char* name;  // null: refused
  } cases[] = {
      {"photo.png", ".PCX", "PHOTO.PCX"},
      {"holiday-photo.jpg", ".PCX", "HOLIDAY-.PCX"},
      {"Kesä.png", ".PCX", nullptr},
      {"two.dots.png", ".PCX", "TWO.PCX"},
      {"noextension", ".PCX", "NOEXTENS.PCX"},
      {"song_final.it.s3m", ".S3M", "SONG_FIN.S3M"},
      {"my photo.png", ".PCX", nullptr},
      {".hidden.png", ".PCX", nullptr},
      {"", ".PCX", nullptr},
      {"a+b.png", ".PCX", nullptr},
      {"{~'!}.gif", ".PCX", "{~'!}.PCX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    const auto name = DemoFileName(c.file, c.extension, &error);
    if (c.name == nullptr) {
      // The name after << is evaluated only if the check fails, which is when there is a value, so
      // a refusal does not dereference an empty optional.
      EXPECT_FALSE(name) << *name;
      EXPECT_FALSE(error.empty());
    } else {
      // If a name is refused by mistake, value_or puts the reason into the comparison, and the
      // failure shows it.
      EXPECT_EQ(name.value_or("(refused: " + error + ")"), c.name);
    }
  }
  std::string error;
  EXPECT_EQ(DemoFileName("Kesä.png", ".PCX", &error), std::nullopt);
  // The letter takes two bytes in UTF-8, and the message must quote it whole, not its first byte
  // alone.
  EXPECT_EQ(error, "holds 'ä', which a DOS name cannot");

  const std::vector<std::string> taken = {"SL.SEG", "PHOTO.PCX", "HOLIDAYS.PCX", "HOLIDA~1.PCX"};
  EXPECT_EQ(UniqueDemoName("SUNSET.PCX", taken), "SUNSET.PCX");
  // Names clash without regard to case, as they do in DOS, but the result keeps the case it was
  // given.
  EXPECT_EQ(UniqueDemoName("photo.pcx", taken), "photo~1.pcx");
  // The stem is cut to six letters so that "~" and a digit still fit in eight. HOLIDA~1.PCX is
  // taken as well, so the number goes on to 2.
  EXPECT_EQ(UniqueDemoName("HOLIDAYS.PCX", taken), "HOLIDA~2.PCX");
  EXPECT_EQ(UniqueDemoName("SL.SEG", taken), "SL~1.SEG");
}

TEST(MakePicture, ScreenPcxIsCopiedOnlyWhenThePlayerShowsItAsItIs) {
  EXPECT_TRUE(IsScreenPcx(MarkedPicture(3)));
  PcxPalette palette{};
  EXPECT_FALSE(IsScreenPcx(EncodePcx(std::vector<uint8_t>(640 * 480, 1), palette, 640, 480)));
  // One byte short cuts the last palette entry; the 100 bytes below do not even fill the 128-byte
  // PCX header.
  EXPECT_FALSE(IsScreenPcx(Truncated(MarkedPicture(3), MarkedPicture(3).size() - 1)));
  EXPECT_FALSE(IsScreenPcx(Truncated(MarkedPicture(3), 100)));
  // Runs that spill past the last line write more than the screen.
  Bytes spill = EncodePcxImage(std::vector<uint8_t>(320 * 199, 5), 320, 199);
  // The image lacks one line of 320 pixels. Six runs of 63, the longest that PCX can code, add
  // 378, so the data ends 58 pixels past the screen.
  for (int run = 0; run < 6; ++run) AppendRun(spill, 63, 5);
  EXPECT_FALSE(IsScreenPcx(PcxFile(spill, palette)));
}

TEST(NewDemo, EffectsInTurnAndTheScript) {
  std::string error;
  // Names are taken in any case and mixed with numbers, and an effect may come twice: 3 is the
  // wave again.
  EXPECT_EQ(ParseEffectList("fade,Wave,3,still", &error),
            (std::vector<uint8_t>{kEffectFade, kEffectWave, kEffectWave, kEffectStill}));
  // An empty item between commas refuses the whole list instead of being skipped.
  EXPECT_EQ(ParseEffectList("fade,,wave", &error), std::nullopt);
  EXPECT_EQ(ParseEffectList("7", &error), std::nullopt);
  EXPECT_NE(error.find("no effect '7'"), std::string::npos) << error;

  // There are five default effects, so the sixth picture starts over with fade. ends_with leaves
  // room for whatever the script says above its music line.
  const std::string six = NewDemoScript(
      "SONG.S3M", {"A.PCX", "B.PCX", "C.PCX", "D.PCX", "E.PCX", "F.PCX"}, kDefaultEffects);
  EXPECT_TRUE(
      six.ends_with("music SONG.S3M\npicture A.PCX fade\npicture B.PCX wave\npicture C.PCX still\n"
                    "picture D.PCX rotozoom\npicture E.PCX smear\npicture F.PCX fade\nend\n"))
      << six;
  // DOS names may hold the script's comment sign.
  std::vector<ScriptError> errors;
  const auto hash =
      BuildSceneScript(NewDemoScript("#1.S3M", {"A#B.PCX"}, kDefaultEffects), &errors);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(ReadScenes(*hash).music, "#1.S3M");
  EXPECT_EQ(ReadScenes(*hash).steps.front().picture, "A#B.PCX");
  // 41 scenes fill the file: the end is the padding's.
  const std::vector<std::string> full(kMaxScenes, "A.PCX");
  const std::string script = NewDemoScript("SONG.S3M", full, kDefaultEffects);
  // With the table of scenes full there is no room for an end record, so the script must not ask
  // for one, and it still has to build.
  EXPECT_EQ(script.find("\nend"), std::string::npos);
  EXPECT_TRUE(BuildSceneScript(script, &errors).has_value());
}

TEST(NewDemo, TheFirstSceneTheSongNeverEnds) {
  struct Case {
    std::vector<uint8_t> orders;
    int scenes;
    // Scene n ends when the song reaches order position n; this is the first n that it never
    // reaches, or 0 if all the scenes end. With orders {0, 1, 2} the last position is 2, so scene
    // 3 waits for ever. In the last row position 1 is a marker and is passed over, so scene 1
    // misses its end although positions 2 and 3 are played.
    int never;
  } cases[] = {
      {{0, 1, 2, 3}, 3, 0},          // positions 0..3: scenes 1..3 end
      {{0, 1, 2}, 3, 3},             // as many orders as scenes: the last never ends
      {{0, 1, 2, 255, 3, 4}, 4, 3},  // the song ends at the 255
      {{0, 254, 1, 2, 3}, 3, 1},     // a marker's position is never played
  };
  for (const Case& c : cases) {
    const S3mSong song = SimpleSong(c.orders);
    const std::vector<uint8_t> bytes = WriteS3m(song);
    ASSERT_EQ(CheckS3m(bytes), S3mCheck::kOk);
    EXPECT_EQ(FirstSceneNeverEnding(ReadS3mFlow(bytes), c.scenes), c.never);
  }
}

// --- new --------------------------------------------------------------------------------------

// A module of `orders` patterns at 1.28 s each (speed 2, tempo 250).
void WriteSong(const fs::path& path, int orders) {
  std::vector<uint8_t> list;
  // Each order names a pattern of its own. orders must stay below 254, because 254 and 255 are
  // markers in an S3M order list.
  for (int i = 0; i < orders; ++i) list.push_back(static_cast<uint8_t>(i));
  WriteS3mFile(path, SimpleSong(list, 2, 250));
}

TEST(NewCommand, WritesADemoThatChecksAndPlaysToItsEnd) {
  TempDir inputs;
  const IndexedPicture indexed = IndexedScreen();
  WriteBytes(inputs / "kuva.png", IndexedPng(indexed));
  WriteBytes(inputs / "photo.png", Png(640, 360, PhotoLike(640, 360)));
  WriteBytes(inputs / "READY.PCX", MarkedPicture(2));
  // Four pictures need five orders: scene 4 ends when position 4 is reached, and the positions
  // count from 0. With four orders the render below would not come to its end.
  WriteSong(inputs / "tune.s3m", 5);
  TempDir out;
  const fs::path demo = out / "mydemo";
  // photo.png is given twice, so the second copy needs a name of its own, and READY.PCX is already
  // in the player's form.
  const ProgramRun made = Tool({"new", demo.string(), "--music", (inputs / "tune.s3m").string(),
                                (inputs / "kuva.png").string(), (inputs / "photo.png").string(),
                                (inputs / "READY.PCX").string(), (inputs / "photo.png").string()},
                               out.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_NE(made.out.find("no findings"), std::string::npos) << made.out;

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(demo)) names.push_back(e.path().filename());
  // A directory is listed in no particular order. Sorted by bytes, "." comes before "~", so
  // PHOTO.PCX precedes PHOTO~1.PCX, and the lower-case show.txt comes last.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KUVA.PCX", "PHOTO.PCX", "PHOTO~1.PCX", "READY.PCX",
                                             "SL.SEG", "TUNE.S3M", "show.txt"}));
  EXPECT_EQ(ReadBytes(demo / "TUNE.S3M"), ReadBytes(inputs / "tune.s3m"));
  // Byte for byte: a picture that the player can show as it is gets copied, not decoded and
  // encoded again.
  EXPECT_EQ(ReadBytes(demo / "READY.PCX"), MarkedPicture(2));
  EXPECT_EQ(ReadPcx(demo / "KUVA.PCX").pixels, indexed.indices);
  // Converting one picture twice must give the same bytes, so the reduction may not depend on
  // chance or on the pictures before it.
  EXPECT_EQ(ReadBytes(demo / "PHOTO.PCX"), ReadBytes(demo / "PHOTO~1.PCX"));
  const std::vector<uint8_t> script = ReadBytes(demo / "show.txt");
  const std::string text(script.begin(), script.end());
  EXPECT_NE(text.find("music TUNE.S3M\npicture KUVA.PCX fade\npicture PHOTO.PCX wave\n"
                      "picture READY.PCX still\npicture PHOTO~1.PCX rotozoom\nend\n"),
            std::string::npos)
      << text;

  const ProgramRun checked = Tool({"check", demo.string()}, out.path());
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_NE(made.out.find(checked.out), std::string::npos) << "new prints what check says";
  // No key and no time limit: only the show's own end ends the render.
  const ProgramRun rendered = Tool({"render", demo.string()}, out.path());
  EXPECT_EQ(rendered.status, 0) << rendered.err;

  // The script new writes builds to the same scene file.
  const ProgramRun built =
      Tool({"seg", "build", (demo / "show.txt").string(), "-o", (out / "REBUILT.SEG").string()},
           out.path());
  ASSERT_EQ(built.status, 0) << built.err;
  // SL.SEG and show.txt must say the same thing, or someone who edits the script and rebuilds
  // would change more than the edit.
  EXPECT_EQ(ReadBytes(out / "REBUILT.SEG"), ReadBytes(demo / "SL.SEG"));
}

TEST(NewCommand, WarnsWhenTheSongHasTooFewOrders) {
  TempDir dir;
  WriteBytes(dir / "a.png", IndexedPng(IndexedScreen()));
  // Two orders are positions 0 and 1. Scene 1 ends at position 1, but scene 2 needs a position 2.
  WriteSong(dir / "short.s3m", 2);
  const ProgramRun made =
      Tool({"new", "demo", "--music", "short.s3m", "a.png", "a.png"}, dir.path());
  // Too short a song is a warning: new still writes the demo and succeeds, while check on the same
  // directory returns 1.
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.err.find("warning: the song never reaches order position 2, so scene 2 never "
                          "ends"),
            std::string::npos)
      << made.err;
  EXPECT_NE(made.out.find("never ends"), std::string::npos) << made.out;
  EXPECT_EQ(Tool({"check", "demo"}, dir.path()).status, 1);
}

TEST(NewCommand, RefusesAndLeavesNothing) {
  struct Case {
    const char* what;
    // Runs after a good a.png and song.s3m are in place, so a row spoils just the one thing it is
    // about.
    std::function<void(const TempDir&)> make;
    std::vector<std::string> args;  // after "new"
    int status;
    const char* message;
  } cases[] = {
      {"a directory that holds files",
       [](const TempDir& d) {
         fs::create_directory(d / "demo");
         WriteBytes(d / "demo" / "keep.txt", {'k'});
       },
       {"demo", "--music", "song.s3m", "a.png"},
       1,
       "'demo' holds files already"},
      {"a module that is not S3M",
       [](const TempDir& d) { WriteBytes(d / "song.s3m", std::vector<uint8_t>(2000, 1)); },
       {"demo", "--music", "song.s3m", "a.png"},
       1,
       "'song.s3m' will not play: MIDAS Error: Invalid module file"},
      {"a module cut short",
       [](const TempDir& d) {
         // The file is read and cut before WriteBytes is entered, so writing back to the same path
         // does not lose the data.
         WriteBytes(d / "song.s3m", Truncated(ReadBytes(d / "song.s3m"), 200));
       },
       {"demo", "--music", "song.s3m", "a.png"},
       1,
       "MIDAS Error: Unexpected end of file"},
      {"a picture that is not one",
       [](const TempDir& d) {
         // The bad picture follows a good one, so a demo with the first picture already in it must
         // not be left behind.
         WriteBytes(d / "b.png", {'n', 'o'});
       },
       {"demo", "--music", "song.s3m", "a.png", "b.png"},
       1,
       "'b.png' is not a picture"},
      {"a picture DOS cannot name",
       [](const TempDir& d) { fs::copy_file(d / "a.png", d / "a b.png"); },
       {"demo", "--music", "song.s3m", "a b.png"},
       1,
       "holds ' ', which a DOS name cannot"},
      {"no module", [](const TempDir&) {}, {"demo", "a.png"}, 2, "--music names the module"},
      {"no pictures", [](const TempDir&) {}, {"demo", "--music", "song.s3m"}, 2, "no pictures"},
      {"42 pictures", [](const TempDir&) {},
       [] {
         // The list is built by a lambda called on the spot, since a braced list cannot repeat an
         // element 42 times; that is one more than a scene file holds.
         std::vector<std::string> args = {"demo", "--music", "song.s3m"};
         args.insert(args.end(), 42, "a.png");
         return args;
       }(),
       2, "at most 41 pictures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteBytes(dir / "a.png", IndexedPng(IndexedScreen()));
    WriteSong(dir / "song.s3m", 3);
    c.make(dir);
    // Noted before the tool runs, because afterwards a directory that it created could not be told
    // from one that was there.
    const bool had_demo = fs::exists(dir / "demo");
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "new");
    const ProgramRun run = Tool(args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.status == 1) {
      EXPECT_EQ(Lines(run.err), 1) << run.err;
    }
    EXPECT_EQ(run.out, "");
    if (had_demo) {
      // The one entry is keep.txt: refusing must neither add to a directory that was there nor
      // empty it. Where there was none, the directory itself must not appear.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "demo"), fs::directory_iterator{}), 1);
    } else {
      EXPECT_FALSE(fs::exists(dir / "demo"));
    }
  }
}

}  // namespace
}  // namespace sav
