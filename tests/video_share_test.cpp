// Videos as other programs see them: ffprobe reads each kind that render writes and says what
// a player would show (the 4:3 picture, the pixel format and profile any device decodes), and
// the .mp4's index comes before its media so that a web player can start at once.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fixtures/demo.h"
#include "fixtures/example_demo.h"

namespace sav {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::TempDir;

constexpr const char* kFfprobe = "/usr/bin/ffprobe";

// ffprobe's view of the video stream, as key=value lines.
std::map<std::string, std::string> ProbeVideo(const fs::path& file) {
  const testing::ProgramRun run =
      RunProgram({kFfprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,"
                  "pix_fmt,profile",
                  "-of", "default=noprint_wrappers=1", file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> fields;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// The file's top-level boxes in order (ISO base media: a 32-bit size, or 1 and a 64-bit one).
std::vector<std::string> TopLevelBoxes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> boxes;
  const auto length = static_cast<uint64_t>(fs::file_size(file));
  uint64_t at = 0;
  while (at + 8 <= length && boxes.size() < 64) {
    unsigned char head[16] = {};
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(head), 16);
    uint64_t size =
        (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
    }
    boxes.emplace_back(reinterpret_cast<char*>(head) + 4, 4);
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// The example's first second and a half, rendered with the given options.
void Render(const fs::path& demo, std::vector<std::string> args) {
  args.insert(args.begin(),
              {SAVILOMA_TOOL_PATH, "render", demo.string(), "--quiet", "--max-seconds", "1.5"});
  const testing::ProgramRun run = RunProgram(args);
  ASSERT_EQ(run.status, 0) << run.err;
}

struct ProbeCase {
  const char* file;
  int width;
  int height;
  const char* sample_aspect;
  const char* codec;
  const char* pix_fmt;  // empty: the lossless codec's own
};

TEST(VideoShare, EveryKindShowsFourByThreeAndTheMp4PlaysEverywhere) {
  TempDir dir;
  const fs::path demo = testing::WriteExampleDemo(dir.path());
  Render(demo, {"--video", (dir / "ffv1.mkv").string(), "--video", (dir / "share.mp4").string(),
                "--video", (dir / "share.webm").string()});
  Render(demo, {"--codec", "x264rgb", "--video", (dir / "rgb.mkv").string(), "--size", "320x200",
                "--video", (dir / "raw.mp4").string()});
  Render(demo, {"--scale", "2", "--video", (dir / "big.mkv").string(), "--quality", "small",
                "--video", (dir / "small.mp4").string()});
  const ProbeCase cases[] = {
      // The raw frame buffer keeps the monitor's tall pixels: 5:6, so 320x200 shows as 4:3.
      {"ffv1.mkv", 320, 200, "5:6", "ffv1", ""},
      {"rgb.mkv", 320, 200, "5:6", "h264", ""},
      {"raw.mp4", 320, 200, "5:6", "h264", "yuv420p"},
      // Enlarged pictures are 4:3 in square pixels.
      {"big.mkv", 640, 480, "1:1", "ffv1", ""},
      {"share.mp4", 1440, 1080, "1:1", "h264", "yuv420p"},
      {"small.mp4", 640, 480, "1:1", "h264", "yuv420p"},
      {"share.webm", 1440, 1080, "1:1", "vp9", "yuv420p"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::map<std::string, std::string> probe = ProbeVideo(dir / c.file);
    EXPECT_EQ(probe["codec_name"], c.codec);
    EXPECT_EQ(probe["width"], std::to_string(c.width));
    EXPECT_EQ(probe["height"], std::to_string(c.height));
    EXPECT_EQ(probe["sample_aspect_ratio"], c.sample_aspect);
    EXPECT_EQ(probe["display_aspect_ratio"], "4:3");
    if (*c.pix_fmt != '\0') {
      EXPECT_EQ(probe["pix_fmt"], c.pix_fmt);
    }
    if (fs::path(c.file).extension() == ".mp4") {
      EXPECT_EQ(probe["profile"], "High");
      const std::vector<std::string> boxes = TopLevelBoxes(dir / c.file);
      const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
      const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
      ASSERT_NE(moov, boxes.end());
      ASSERT_NE(mdat, boxes.end());
      EXPECT_LT(moov, mdat) << "the index must come before the media";
    }
  }
}

// Each step down in quality gives a smaller file of the same show, in both lossy kinds.
TEST(VideoShare, EachQualityIsSmallerThanTheOneAbove) {
  TempDir dir;
  const fs::path demo = testing::WriteExampleDemo(dir.path());
  for (const char* kind : {".mp4", ".webm"}) {
    SCOPED_TRACE(kind);
    uintmax_t above = 0;
    for (const char* quality : {"archive", "share", "small"}) {
      const fs::path file = dir / (std::string(quality) + kind);
      Render(demo, {"--size", "640x480", "--quality", quality, "--video", file.string()});
      const uintmax_t size = fs::file_size(file);
      if (above > 0) {
        EXPECT_LT(size, above) << quality;
      }
      above = size;
    }
  }
}

TEST(VideoShare, BadQualityIsAOneLineUsageError) {
  TempDir dir;
  const std::string mp4 = (dir / "x.mp4").string();
  const std::string mkv = (dir / "x.mkv").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--video", mp4, "--quality", "best"},
        {"--video", mp4, "--quality", ""},
        {"--video", mp4, "--quality"},
        {"--quality", "share"},                     // no video at all
        {"--video", mkv, "--quality", "small"}}) {  // lossless whatever it says
    SCOPED_TRACE(args.back());
    std::vector<std::string> argv = {SAVILOMA_TOOL_PATH, "render", dir.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("--quality"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(mp4));
    EXPECT_FALSE(fs::exists(mkv));
  }
  const testing::ProgramRun help = RunProgram({SAVILOMA_TOOL_PATH, "--help"});
  for (const char* word : {"--quality", "archive", "share", "small"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace sav
