// The on-disk layouts read in one place: the scene file's steps where the data ends, and what
// a PCX header says of a picture's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include "fixtures/demo.h"
#include "formats/pcx_file.h"
#include "formats/scene_file.h"
#include "tool/check.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"

namespace sav {
namespace {

using testing::TempDir;

// Every step that starts near byte 630, after a scene of effect 6 and with scene number 40
// next: which records still run a scene, which end the show, and where the reading goes on.
TEST(SceneStep, AtTheEndOfTheData) {
  struct Case {
    std::size_t at;
    uint8_t command;
    SceneStepKind kind;
    std::size_t size, next;
    uint8_t effect, scene_number;
  } cases[] = {
      {615, kCommandPicture, SceneStepKind::kPicture, 15, 630, 3, 40},  // the last whole record
      {616, kCommandPicture, SceneStepKind::kCut, 14, 617, 6, 0},
      {629, kCommandPicture, SceneStepKind::kCut, 1, 630, 6, 0},
      {616, kCommandEmpty, SceneStepKind::kEmpty, 14, 631, 6, 40},
      {629, kCommandEmpty, SceneStepKind::kEmpty, 1, 644, 6, 40},
      {622, kCommandEnd, SceneStepKind::kEnd, 8, 637, 6, 0},
      {629, 7, SceneStepKind::kStray, 1, 630, 6, 40},
      {630, 0, SceneStepKind::kRanOut, 0, 630, 6, 0},
      {644, 0, SceneStepKind::kRanOut, 0, 644, 6, 0},  // after an empty record at byte 629
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command) + " at byte " + std::to_string(c.at));
    // What a picture record at 615 names and runs; one at 616 would take byte 630 as its effect.
    std::array<uint8_t, kSceneFileSize> data;
    data.fill(' ');
    std::copy_n("K U V A.PCX", 11, data.begin() + 617);
    data[629] = 3;
    if (c.at < kSceneFileSize) data[c.at] = c.command;
    const SceneStep step = NextSceneStep(data, c.at, 6, 40);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.offset, c.at);
    EXPECT_EQ(step.size, c.size);
    EXPECT_EQ(step.next, c.next);
    EXPECT_EQ(step.effect, c.effect);
    EXPECT_EQ(step.scene_number, c.scene_number);
    EXPECT_EQ(step.IsScene(), c.scene_number != 0);
    EXPECT_EQ(step.picture, c.kind == SceneStepKind::kPicture ? "KUVA.PCX" : "");
  }
}

// The size a header gives is not cut to 16 bits: a window from 0 to 65,535 is 65,536 wide,
// and one that ends before it starts is no width at all.
TEST(PcxHeader, SizesDoNotWrap) {
  struct Case {
    uint16_t xmin, xmax, ymin, ymax;
    int32_t width, height;
    const char* says;
  } cases[] = {
      {0, 319, 0, 199, 320, 200, nullptr},
      {0, 65535, 0, 199, 65536, 200, "its header says 65536x200 at 8 bits in 1 plane(s)"},
      {10, 5, 0, 65535, -4, 65536, "its header says -4x65536 at 8 bits in 1 plane(s)"},
      {1, 320, 1, 200, 320, 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    writers::Bytes file = writers::MarkedPicture(1);
    PcxFileHeader fields = *ReadPcxHeader(file);
    fields.xmin = c.xmin;
    fields.xmax = c.xmax;
    fields.ymin = c.ymin;
    fields.ymax = c.ymax;
    const auto header = EncodePcxHeader(fields);
    std::copy(header.begin(), header.end(), file.begin());
    const std::optional<PcxFileHeader> read = ReadPcxHeader(file);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(PcxWidth(*read), c.width);
    EXPECT_EQ(PcxHeight(*read), c.height);

    TempDir dir;
    WriteBytes(dir / "KUVA.PCX", file);
    WriteS3mFile(dir / "MUSA.S3M", SimpleSong({0, 1}, 2, 250));
    WriteBytes(dir / "SL.SEG", SceneFileBytes("MUSA.S3M", {Picture("KUVA.PCX", 0), End()}));
    const CheckReport report = CheckDemo(dir.path());
    const auto format = std::find_if(report.findings.begin(), report.findings.end(),
                                     [](const Finding& f) { return f.kind == "picture-format"; });
    if (c.says == nullptr) {
      EXPECT_EQ(format, report.findings.end());
    } else {
      ASSERT_NE(format, report.findings.end());
      EXPECT_EQ(format->message.rfind(c.says, 0), 0u) << format->message;
    }
  }
  EXPECT_FALSE(ReadPcxHeader(writers::Truncated(writers::MarkedPicture(1), 127)).has_value());
  EXPECT_TRUE(ReadPcxHeader(writers::Truncated(writers::MarkedPicture(1), 128)).has_value());
}

}  // namespace
}  // namespace sav
