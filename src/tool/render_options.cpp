/*
 * Turns the arguments after "render" into a RenderOptions. A table pairs each option with a
 * callback that checks one value and stores it in the options being built, and ParseOptions drives
 * that table over the arguments. Rules that involve several options are tested only after the
 * whole line is read, so the order in which options are given does not matter. The first error
 * ends the parse, and nothing half-filled is returned.
 */
#include "tool/render_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "tool/options.h"

namespace sav {

namespace {

// The largest picture a video gets: 8K, far beyond any use, small enough to stay in memory.
constexpr int kMaxVideoSide = 8192;
// The largest scale gives 3200x2400, well inside kMaxVideoSide.
constexpr int kMaxScale = 10;
// Frame rates a video may take: from one frame a second (a slower one would hold no frame
// between two scan-outs' worth of show for most of it) to a thousand.
constexpr int kMinFps = 1;
constexpr int kMaxFps = 1000;
// Far more scenes than a 630-byte scene file holds.
constexpr uint64_t kMaxScene = 1'000'000;

// A whole number of at most `max`, all digits, read before it is narrowed.
bool ParseWhole(const std::string& text, uint64_t max, uint64_t& value) {
  // Eighteen digits always fit in 64 bits, so the conversion below cannot overflow. The digit test
  // also keeps out signs and spaces, which strtoull would accept.
  if (text.empty() || text.size() > 18) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value <= max;
}

// Splits at the first 'x', so "640x480x2" fails because "480x2" is not all digits. The two sides
// are written only on success: a refused size leaves them as they were.
bool ParseSize(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find('x');
  uint64_t w = 0;
  uint64_t h = 0;
  if (x == std::string::npos || !ParseWhole(text.substr(0, x), kMaxVideoSide, w) ||
      !ParseWhole(text.substr(x + 1), kMaxVideoSide, h)) {
    return false;
  }
  // 4:2:0 video codes chroma per 2x2 pixels: even sides only.
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// A frame rate as N, N/D or a decimal (29.97), kept as an exact fraction.
bool ParseRate(const std::string& text, Rational& rate) {
  const std::size_t slash = text.find('/');
  uint64_t num = 0;
  uint64_t den = 1;
  if (slash != std::string::npos) {
    if (!ParseWhole(text.substr(0, slash), 1'000'000'000, num) ||
        !ParseWhole(text.substr(slash + 1), 1'000'000'000, den)) {
      return false;
    }
  } else {
    // Without a point, find gives npos and the whole text becomes the whole part. "30." and ".5"
    // get past the next test, but "." alone has no digits on either side and is refused.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string tenths = point == std::string::npos ? "" : text.substr(point + 1);
    if (tenths.size() > 6 || (whole.empty() && tenths.empty())) return false;
    uint64_t w = 0;
    uint64_t t = 0;
    if ((!whole.empty() && !ParseWhole(whole, 1'000'000, w)) ||
        (!tenths.empty() && !ParseWhole(tenths, 999'999, t))) {
      return false;
    }
    // The denominator follows the number of digits after the point, so leading zeros count.
    // "29.97" gives 29 * 100 + 97 = 2997 over 100, and "1.05" gives 105 over 100, reduced below to
    // 21/20.
    for (std::size_t i = 0; i < tenths.size(); ++i) den *= 10;
    num = w * den + t;
  }
  // Zero has to be refused before the range test: with a denominator of 0, as in "0/0", the gcd
  // would be 0 and the divisions below would divide by it.
  if (num == 0 || den == 0) return false;
  const uint64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  // Within the range, compared as fractions.
  if (num < den * kMinFps || num > den * kMaxFps) return false;
  // Both parts fit an int. The slash form caps them at 1,000,000,000, and a decimal has a
  // denominator of at most 1,000,000, which the range test limits to a numerator of 1,000 times
  // that.
  rate = {static_cast<int>(num), static_cast<int>(den)};
  return true;
}

// Splits the list at its commas and keeps each entry's own text beside its tick, since the
// picture's file name is made from that text. The loop runs while start is at most the list's
// size, so an empty list or a trailing comma yields an empty entry that goes through ParseSeconds
// like the others, not one silently dropped.
std::optional<std::vector<PictureTime>> ParsePictureTimes(const std::string& list,
                                                          std::string& error) {
  std::vector<PictureTime> times;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string entry = list.substr(start, comma - start);
    double seconds = 0;
    if (!ParseSeconds(entry, seconds)) {
      error = "bad --png-at time '" + entry + "' (seconds of show)";
      return std::nullopt;
    }
    times.push_back({SecondsToTicks(seconds), entry});
    start = comma + 1;
  }
  return times;
}

}  // namespace

// The table's callbacks hold references into the local options, so they are used only while this
// function runs. An option that stores a single value keeps the last one given, while --video,
// --keys and --png-at add to what is already there.
std::optional<RenderOptions> ParseRenderArguments(const std::vector<std::string>& args,
                                                  std::string& error) {
  RenderOptions options;
  auto file = [](std::string& into) {
    return [&into](const std::string& value, std::string&) {
      into = value;
      return true;
    };
  };
  const CommandOption options_table[] = {
      {"--vga-dump", "a file name", file(options.vga_dump)},
      {"--audio", "a file name", file(options.audio_wav)},
      {"--max-seconds", "a number of seconds",
       [&](const std::string& v, std::string& e) {
         // Zero is refused because in the options it stands for no limit.
         if (ParseSeconds(v, options.max_seconds) && options.max_seconds > 0) return true;
         e = "bad --max-seconds '" + v + "' (a number of seconds above 0 and below " +
             std::to_string(static_cast<long long>(kLongestShowSeconds)) + ")";
         return false;
       }},
      {"--keys", "a key list",
       [&](const std::string& v, std::string& e) {
         auto keys = ParseKeyList(v, e);
         if (!keys) return false;
         options.keys.insert(options.keys.end(), keys->begin(), keys->end());
         return true;
       }},
      {"--video", "a file name (.mkv, .mp4 or .webm)",
       [&](const std::string& v, std::string& e) {
         if (ContainerFor(v) == VideoContainer::kNone) {
           e = "--video '" + v + "': the name must end in .mkv, .mp4 or .webm";
           return false;
         }
         options.videos.push_back(v);
         return true;
       }},
      {"--codec", "a codec",
       [&](const std::string& v, std::string& e) {
         if (v != "x264rgb") {
           e = "unknown --codec '" + v + "' (x264rgb)";
           return false;
         }
         options.codec = VideoCodec::kX264Rgb;
         return true;
       }},
      {"--quality", "archive, share or small",
       [&](const std::string& v, std::string& e) {
         if (v == "archive") {
           options.quality = VideoQuality::kArchive;
         } else if (v == "share") {
           options.quality = VideoQuality::kShare;
         } else if (v == "small") {
           options.quality = VideoQuality::kSmall;
         } else {
           e = "unknown --quality '" + v + "' (archive, share or small)";
           return false;
         }
         // The default quality is also "share", so the value alone cannot show whether the option
         // was given. The checks at the end need to know.
         options.quality_given = true;
         return true;
       }},
      {"--scale", "a whole number",
       [&](const std::string& v, std::string& e) {
         uint64_t n = 0;
         // A width other than 0 marks the picture size as already chosen. Both --scale and --size
         // set it to at least 2, so either one repeated, or the two together, is refused.
         if (options.width != 0) {
           e = "give --scale or --size once";
           return false;
         }
         if (!ParseWhole(v, kMaxScale, n) || n < 1) {
           e = "bad --scale '" + v + "' (1 to " + std::to_string(kMaxScale) + ")";
           return false;
         }
         // The 4:3 picture: 320 x 240 per step, each pixel N wide and 1.2 N high.
         options.width = kScreenWidth * static_cast<int>(n);
         // Worked from the width and not from the 200 lines: scale 2 gives 640x480, where 200
         // lines doubled would give 400.
         options.height = kScreenWidth * 3 / 4 * static_cast<int>(n);
         return true;
       }},
      {"--size", "WIDTHxHEIGHT",
       [&](const std::string& v, std::string& e) {
         if (options.width != 0) {
           e = "give --scale or --size once";
           return false;
         }
         if (ParseSize(v, options.width, options.height)) return true;
         e = "bad --size '" + v + "' (WIDTHxHEIGHT, even, from 2 to " +
             std::to_string(kMaxVideoSide) + ")";
         return false;
       }},
      {"--fps", "a frame rate",
       [&](const std::string& v, std::string& e) {
         if (ParseRate(v, options.fps)) return true;
         e = "bad --fps '" + v + "' (frames a second from " + std::to_string(kMinFps) + " to " +
             std::to_string(kMaxFps) + ", such as 60 or 30000/1001)";
         return false;
       }},
      {"--frames", "a directory", file(options.frames_dir)},
      {"--png-at", "a list of times",
       [&](const std::string& v, std::string& e) {
         auto times = ParsePictureTimes(v, e);
         if (!times) return false;
         options.pictures_at.insert(options.pictures_at.end(), times->begin(), times->end());
         return true;
       }},
      {"--png-dir", "a directory", file(options.pictures_dir)},
      {"--from-scene", "a scene number",
       [&](const std::string& v, std::string& e) {
         uint64_t n = 0;
         // Scenes count from 1 because 0 means the option was not given. The upper bound keeps the
         // cast to int in range.
         if (ParseWhole(v, kMaxScene, n) && n >= 1) {
           options.from_scene = static_cast<int>(n);
           return true;
         }
         e = "bad --from-scene '" + v + "' (a scene number from 1)";
         return false;
       }},
      {"--start", "a number of seconds",
       [&](const std::string& v, std::string& e) {
         if (ParseSeconds(v, options.start_seconds) && options.start_seconds > 0) return true;
         e = "bad --start '" + v + "' (a number of seconds above 0 and below " +
             std::to_string(static_cast<long long>(kLongestShowSeconds)) + ")";
         return false;
       }},
      {"--quiet", nullptr,
       [&](const std::string&, std::string&) {
         options.quiet = true;
         return true;
       }},
      {"--gentle", nullptr,
       [&](const std::string&, std::string&) {
         options.gentle = true;
         return true;
       }},
  };
  std::vector<std::string> plain;
  if (!ParseOptions(args, options_table, plain, 1, "demo directory", error)) return std::nullopt;
  if (!plain.empty()) options.demo_dir = plain.front();
  if (options.from_scene != 0 && options.start_seconds > 0) {
    error = "give --from-scene or --start, not both";
    return std::nullopt;
  }
  // Each of these has a value that means not given: kAuto, a width of 0, a numerator of 0.
  // ParseRate refuses a zero rate, so a given --fps is never mistaken for none.
  if (options.videos.empty() && (options.codec != VideoCodec::kAuto || options.quality_given ||
                                 options.width != 0 || options.fps.num != 0)) {
    error = "--codec, --quality, --scale, --size and --fps need --video";
    return std::nullopt;
  }
  // Two outputs of one name would write over each other's temporary file.
  std::vector<std::string> names = options.videos;
  if (!options.vga_dump.empty()) names.push_back(options.vga_dump);
  if (!options.audio_wav.empty()) names.push_back(options.audio_wav);
  // Sorting puts equal names side by side, which is what adjacent_find looks for. It also catches
  // the same name given to --video twice.
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    error = "'" + *std::adjacent_find(names.begin(), names.end()) + "' is given for two outputs";
    return std::nullopt;
  }
  // One .mkv among the videos is enough. When the sinks are made, the codec goes to the Matroska
  // files and the others get kAuto, so a .mkv and a .mp4 can be written in one run.
  if (options.codec == VideoCodec::kX264Rgb &&
      std::none_of(options.videos.begin(), options.videos.end(), [](const std::string& v) {
        return ContainerFor(v) == VideoContainer::kMatroska;
      })) {
    error = "--codec x264rgb is for .mkv videos";
    return std::nullopt;
  }
  // Refused only when no video could use it. The check above has already ensured there is at least
  // one video when a quality is given, so all_of is not true here merely because the list is
  // empty.
  if (options.quality_given &&
      std::all_of(options.videos.begin(), options.videos.end(), [](const std::string& v) {
        return ContainerFor(v) == VideoContainer::kMatroska;
      })) {
    error = "--quality is for .mp4 and .webm videos (.mkv is lossless)";
    return std::nullopt;
  }
  return options;
}

}  // namespace sav
