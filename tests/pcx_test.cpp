#include "screen/pcx.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "fixtures/demo.h"
#include "host/dos_files.h"
#include "keyboard/keyboard.h"
#include "screen/vga.h"
#include "writers/pcx_writer.h"

namespace sav {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kEndOfFile = 26;  // what every read past the end yields

// Pixels that hold every byte value, including line ends, 26 and the values an encoder must
// write as runs, with repeats of varied length so the image has both literals and runs.
Bytes PatternPixels(std::size_t count, unsigned seed) {
  Bytes pixels(count);
  for (std::size_t i = 0; i < count; ++i) {
    pixels[i] = static_cast<uint8_t>(((i / (1 + (i / 97) % 5)) * 7 + seed) & 0xFF);
  }
  return pixels;
}

// Every byte value three times, each place a different one, and 0xFC (not the marker) first.
PcxPalette PatternPalette() {
  PcxPalette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = static_cast<uint8_t>((i * 7 + 0xFC) & 0xFF);
  }
  return palette;
}

PaletteBytes SixBitPalette(std::span<const uint8_t> file_bytes) {
  PaletteBytes palette;
  palette.fill(kEndOfFile >> 2);
  for (std::size_t i = 0; i < file_bytes.size() && i < palette.size(); ++i) {
    palette[i] = static_cast<uint8_t>(file_bytes[i] >> 2);
  }
  return palette;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// `before` with the decoded stream written over it from offset 0, wrapping at 65,536.
std::unique_ptr<Buffer> AfterWriting(const Buffer& before, const Bytes& written) {
  auto after = std::make_unique<Buffer>(before);
  for (std::size_t i = 0; i < written.size(); ++i) (*after)[i & 0xFFFF] = written[i];
  return after;
}

// Names the first offset where the buffers differ, rather than printing 65,536 bytes.
::testing::AssertionResult SameBytes(std::span<const uint8_t> actual,
                                     std::span<const uint8_t> expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " vs " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure() << "first difference at offset " << i << ": "
                                           << int{actual[i]} << " instead of " << int{expected[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

int OpenFileCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

// Each test gets a demo directory of its own, and a keyboard that does not abort.
class PcxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKeyboard();
    std::string pattern = (fs::temp_directory_path() / "saviloma-pcx-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_dir_ = DemoDirectory();
    SetDemoDirectory(dir_);
    buffer_ = std::make_unique<Buffer>();
  }
  void TearDown() override {
    SetDemoDirectory(previous_dir_);
    std::error_code ignored;
    fs::permissions(dir_ / "PIC.PCX", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
    ResetKeyboard();
  }

  void Put(const Bytes& file, const std::string& name = "PIC.PCX") {
    WriteBytes(dir_ / name, file);
  }

  fs::path dir_;
  fs::path previous_dir_;
  std::unique_ptr<Buffer> buffer_;
};

struct DecodeCase {
  std::string name;
  Bytes file;
  Bytes written;  // the bytes the decode writes, in order, from offset 0
  PaletteBytes palette;
  uint16_t width = 320;
  uint16_t height = 200;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> cases;
  const PcxPalette palette = PatternPalette();
  const Bytes pixels = PatternPixels(64000, 0);

  // The palette is the 768 bytes after the marker, not the last 768 of the file.
  const Bytes trailer(800, 0xFF);
  cases.push_back(
      {"ConformingPicture",
       PcxFile(EncodePcxImage(pixels, 320, 200), palette, 320, 200, kPcxPaletteMarker, trailer),
       pixels, SixBitPalette(palette)});

  {
    // Line 0 ends at count 340; its last 20 bytes open line 1's area, and all after moves on.
    const Bytes head = PatternPixels(300, 1);
    const Bytes rest = PatternPixels(std::size_t{199} * 320, 2);
    Bytes image;
    AppendPixels(image, head);
    AppendRun(image, 40, 0xA5);
    for (std::size_t y = 0; y < 199; ++y) {
      AppendPixels(image, std::span(rest).subspan(y * 320, 320));
    }
    cases.push_back({"RunCrossingLineEnd", PcxFile(image, palette),
                     Concat({head, Bytes(40, 0xA5), rest}), SixBitPalette(palette)});
  }

  {
    // The empty run swallows its value byte; had it been taken as a pixel, all after would move.
    const Bytes line = PatternPixels(320, 3);
    Bytes image;
    AppendPixels(image, std::span(line).first(10));
    AppendRun(image, 0, 0x5A);
    AppendPixels(image, std::span(line).subspan(10));
    const Bytes rest = PatternPixels(std::size_t{199} * 320, 4);
    image = Concat({image, EncodePcxImage(rest, 320, 199)});
    cases.push_back({"EmptyRunWritesNothing", PcxFile(image, palette), Concat({line, rest}),
                     SixBitPalette(palette)});
  }

  cases.push_back({"HeaderOnly", PcxHeader(320, 200), Bytes(64000, kEndOfFile), SixBitPalette({})});

  {
    const Bytes whole = EncodePcx(pixels, palette);
    cases.push_back({"CutShortInsidePalette", Truncated(whole, whole.size() - 768 + 100), pixels,
                     SixBitPalette(std::span(palette).first(100))});
  }

  {
    // Cut right after a run byte: the run takes 26 as its value, literals of 26 fill the rest.
    const Bytes head = PatternPixels(std::size_t{3} * 320, 5);
    Bytes image = EncodePcxImage(head, 320, 3);
    image.push_back(0xC0 | 45);
    const Bytes written = Concat({head, Bytes(64000 - head.size(), kEndOfFile)});
    cases.push_back(
        {"CutShortAfterRunByte", Concat({PcxHeader(320, 200), image}), written, SixBitPalette({})});
  }

  {
    // A marker of 0 instead of 12 is passed over all the same.
    PcxPalette shades;
    shades.fill(128);
    shades[0] = 0;
    shades[1] = 3;
    shades[2] = 4;
    shades[3] = 255;
    PaletteBytes expected;
    expected.fill(32);
    expected[0] = 0;
    expected[1] = 0;
    expected[2] = 1;
    expected[3] = 63;
    const Bytes flat(64000, 7);
    cases.push_back({"PaletteBytesToSixBits",
                     PcxFile(EncodePcxImage(flat, 320, 200), shades, 320, 200, 0x00), flat,
                     expected});
  }

  {
    // The caller's size rules, not the header's: 8x3 pixels, then straight to the marker.
    const Bytes small = PatternPixels(24, 6);
    Bytes file = PcxFile(EncodePcxImage(small, 8, 3), palette, 320, 200);
    cases.push_back({"SizeFromArguments", file, small, SixBitPalette(palette), 8, 3});
  }
  return cases;
}

class PcxDecodeTest : public PcxTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(PcxDecodeTest, WritesItsBytesAndPalette) {
  const DecodeCase& c = GetParam();
  Put(c.file);
  // Bytes the decode must not touch keep a pattern it would not write by chance.
  for (std::size_t i = 0; i < buffer_->size(); ++i) (*buffer_)[i] = static_cast<uint8_t>(i * 131);
  const auto expected = AfterWriting(*buffer_, c.written);
  Palette().fill(0xEE);
  const int files_before = OpenFileCount();

  LoadPcx("PIC.PCX", *buffer_, c.width, c.height);

  EXPECT_TRUE(SameBytes(*buffer_, *expected));
  EXPECT_TRUE(SameBytes(Palette(), c.palette));
  EXPECT_EQ(OpenFileCount(), files_before) << "the picture file was left open";

  // Decoding the same bytes from memory gives the same picture and palette.
  for (std::size_t i = 0; i < buffer_->size(); ++i) (*buffer_)[i] = static_cast<uint8_t>(i * 131);
  Palette().fill(0xEE);
  DecodePcx(c.file, *buffer_, c.width, c.height);
  EXPECT_TRUE(SameBytes(*buffer_, *expected));
  EXPECT_TRUE(SameBytes(Palette(), c.palette));
}

INSTANTIATE_TEST_SUITE_P(Pictures, PcxDecodeTest, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& test) {
                           return test.param.name;
                         });

// A spill past 65,535 lands on the top of the picture; what spills past 63,999 stays there for
// later pictures, which only overwrite it with a spill of their own.
TEST_F(PcxTest, SpilledBytesWrapAndStayForLaterPictures) {
  const PcxPalette palette = PatternPalette();
  buffer_->fill(0);

  // Every line ends in a run of 63 that starts at count 319: 382 bytes a line, 76,400 in all.
  Bytes image_a;
  Bytes written_a;
  for (unsigned y = 0; y < 200; ++y) {
    const Bytes head = PatternPixels(319, y);
    AppendPixels(image_a, head);
    AppendRun(image_a, 63, static_cast<uint8_t>(y));
    written_a = Concat({written_a, head, Bytes(63, static_cast<uint8_t>(y))});
  }
  ASSERT_EQ(written_a.size(), 76400u);
  Put(PcxFile(image_a, palette));
  auto expected = AfterWriting(*buffer_, written_a);
  LoadPcx("PIC.PCX", *buffer_, 320, 200);
  ASSERT_TRUE(SameBytes(*buffer_, *expected));
  EXPECT_EQ((*buffer_)[0], written_a[65536]);
  EXPECT_EQ((*buffer_)[76399 - 65536], written_a[76399]);

  // A conforming picture rewrites 0..63,999 and nothing above.
  const Bytes pixels_b = PatternPixels(64000, 9);
  Put(EncodePcx(pixels_b, palette));
  expected = AfterWriting(*buffer_, pixels_b);
  LoadPcx("PIC.PCX", *buffer_, 320, 200);
  ASSERT_TRUE(SameBytes(*buffer_, *expected));
  EXPECT_EQ((*buffer_)[64000], written_a[64000]);

  // A picture whose last line spills 30 bytes overwrites just those.
  const Bytes pixels_c = PatternPixels(63990, 10);
  Bytes image_c = EncodePcxImage(std::span(pixels_c).first(63680), 320, 199);
  AppendPixels(image_c, std::span(pixels_c).subspan(63680));
  AppendRun(image_c, 40, 0xC3);
  Put(PcxFile(image_c, palette));
  expected = AfterWriting(*buffer_, Concat({pixels_c, Bytes(40, 0xC3)}));
  LoadPcx("PIC.PCX", *buffer_, 320, 200);
  ASSERT_TRUE(SameBytes(*buffer_, *expected));
  EXPECT_EQ((*buffer_)[64029], 0xC3);
  EXPECT_EQ((*buffer_)[64030], written_a[64030]);
}

// The colour the picture in tests/data/imagemagick_320x200.pcx has at (x, y), on the 6-bit
// scale; tests/data/make_imagemagick_pcx.sh made the file from the same formula.
std::array<uint8_t, 3> ToolPictureColour(int x, int y) {
  const int k = y % 40 < 8 ? (y / 40 * 37) % 256 : (x / 8 + 13 * y) % 256;
  return {static_cast<uint8_t>(k % 16 * 4), static_cast<uint8_t>(k / 16 * 4),
          static_cast<uint8_t>(k * 7 % 64)};
}

TEST_F(PcxTest, DecodesWhatImageMagickWrote) {
  const fs::path source = fs::path(__FILE__).parent_path() / "data" / "imagemagick_320x200.pcx";
  ASSERT_TRUE(fs::exists(source)) << source;
  fs::copy_file(source, dir_ / "PIC.PCX");

  // The tool really wrote an 8-bit, one-plane, 320x200 picture with a 256-colour palette.
  std::ifstream in(source, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 128u + 769u);
  EXPECT_EQ(file[0], 0x0A);
  EXPECT_EQ(file[1], 5);  // the version with a palette at the end
  EXPECT_EQ(file[2], 1);  // run-length encoded
  EXPECT_EQ(file[3], 8);  // bits per pixel
  EXPECT_EQ(file[8] | file[9] << 8, 319);
  EXPECT_EQ(file[10] | file[11] << 8, 199);
  EXPECT_EQ(file[65], 1);  // planes
  EXPECT_EQ(file[66] | file[67] << 8, 320);
  EXPECT_EQ(file[file.size() - 769], kPcxPaletteMarker);

  buffer_->fill(0x99);
  LoadPcx("PIC.PCX", *buffer_, 320, 200);

  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::size_t index = (*buffer_)[(static_cast<std::size_t>(y) * 320) + x];
      const std::array<uint8_t, 3> colour = {Palette()[index * 3], Palette()[index * 3 + 1],
                                             Palette()[index * 3 + 2]};
      if (colour != ToolPictureColour(x, y) && wrong++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") has colour index " << index;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  for (std::size_t i = 64000; i < kBufferSize; ++i) ASSERT_EQ((*buffer_)[i], 0x99) << i;
}

struct FailureCase {
  std::string name;
  std::function<void(const fs::path& dir)> prepare;
  std::string load;
  int code;
  std::string operation;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

const Bytes& SmallPicture() {
  static const Bytes file = EncodePcx(PatternPixels(64000, 11), PatternPalette());
  return file;
}

std::vector<FailureCase> FailureCases() {
  const auto picture = [](const fs::path& dir) { WriteBytes(dir / "PIC.PCX", SmallPicture()); };
  return {
      {"MissingFile", [](const fs::path&) {}, "PIC.PCX", kFileNotFound, "open"},
      {"MissingDirectory", picture, "GONE\\PIC.PCX", kPathNotFound, "open"},
      {"EmptyName", picture, "", kFileNotFound, "open"},
      {"NameClimbingOut",
       [picture](const fs::path& dir) {
         picture(dir);
         fs::create_directory(dir / "SUB");
       },
       "SUB\\..\\PIC.PCX", kFileNotFound, "open"},
      {"DirectoryNamedLikeThePicture",
       [](const fs::path& dir) { fs::create_directory(dir / "PIC.PCX"); }, "PIC.PCX", kAccessDenied,
       "open"},
      {"UnreadableFile",
       [picture](const fs::path& dir) {
         picture(dir);
         fs::permissions(dir / "PIC.PCX", fs::perms::none);
       },
       "PIC.PCX", kAccessDenied, "open"},
      // Reading a process's memory at address 0 fails with an I/O error on every Linux. A
      // link to it from the demo directory would lead out of it, so the process's own
      // directory is the demo's here.
      {"ReadFails", [](const fs::path&) { SetDemoDirectory("/proc/self"); }, "MEM", kReadError,
       "read"},
      {"LinkOutOfTheDirectory",
       [](const fs::path& dir) { fs::create_symlink("/proc/self/mem", dir / "PIC.PCX"); },
       "PIC.PCX", kFileNotFound, "open"},
  };
}

class PcxFailureTest : public PcxTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PcxFailureTest, ThrowsTheDosError) {
  const FailureCase& c = GetParam();
  if (c.name == "UnreadableFile" && geteuid() == 0) {
    GTEST_SKIP() << "root reads a file whatever its mode";
  }
  c.prepare(dir_);
  const int files_before = OpenFileCount();
  try {
    LoadPcx(c.load, *buffer_, 320, 200);
    ADD_FAILURE() << "no DosError";
  } catch (const DosError& e) {
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.operation, c.operation);
    EXPECT_EQ(e.name, c.load);
  }
  EXPECT_EQ(OpenFileCount(), files_before);
}

INSTANTIATE_TEST_SUITE_P(Files, PcxFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& test) {
                           return test.param.name;
                         });

TEST_F(PcxTest, NoFreeHandleIsError4) {
  Put(SmallPicture());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  if (low.rlim_cur > 256) low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);

  int code = 0;
  try {
    LoadPcx("PIC.PCX", *buffer_, 320, 200);
  } catch (const DosError& e) {
    code = e.code;
  }

  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, kTooManyOpenFiles);
}

// ESC is polled before the second read already, so nothing is decoded and the file is closed.
TEST_F(PcxTest, EscapeAbortsTheLoad) {
  Put(SmallPicture());
  buffer_->fill(0x42);
  Palette().fill(0x21);
  const int files_before = OpenFileCount();
  Keyboard.abort_requested.store(true);

  EXPECT_THROW(LoadPcx("PIC.PCX", *buffer_, 320, 200), AbortShow);

  EXPECT_EQ(OpenFileCount(), files_before);
  for (uint8_t pixel : *buffer_) ASSERT_EQ(pixel, 0x42);
  for (uint8_t component : Palette()) ASSERT_EQ(component, 0x21);
}

}  // namespace
}  // namespace sav
