/*
 * Checks copying and clearing of whole buffers and the routines that write the 256 DAC entries.
 * The fixture installs an observer that appends each DAC write to dac_writes, so a test can check
 * the number and order of the writes as well as the bytes they leave in Screen.vga.dac. The screen
 * and the list are globals, so SetUp resets both before each test.
 */
#include "screen/vga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace sav {
namespace {

struct DacWrite {
  uint8_t index, red, green, blue;
};
std::vector<DacWrite> dac_writes;
void RecordDacWrite(uint8_t i, uint8_t r, uint8_t g, uint8_t b) {
  dac_writes.push_back({i, r, g, b});
}

class VgaOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    dac_writes.clear();
    SetDacWriteObserver(&RecordDacWrite);
  }
  // Without this, DAC writes made after the test would still be recorded.
  void TearDown() override { SetDacWriteObserver(nullptr); }
};

TEST_F(VgaOperations, CopyAndClearCoverAll65536Bytes) {
  Buffer source;
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
  Buffer destination{};
  CopyBuffer(source, destination);
  EXPECT_EQ(destination, source);  // including 64,000..65,535, beyond the picture
  ClearBuffer(destination);
  EXPECT_TRUE(
      std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VgaOperations, FillDacWritesEveryEntryInIndexOrder) {
  FillDac(63, 63, 63);
  ASSERT_EQ(dac_writes.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(dac_writes[i].index, i);
    EXPECT_EQ(dac_writes[i].red, 63);
  }
  EXPECT_TRUE(
      std::all_of(Screen.vga.dac.begin(), Screen.vga.dac.end(), [](uint8_t b) { return b == 63; }));
}

TEST_F(VgaOperations, UploadPaletteSendsPaletteEntriesInIndexOrder) {
  std::iota(Palette().begin(), Palette().end(), 0);  // values above 63 pass unchanged
  UploadPalette();
  ASSERT_EQ(dac_writes.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    const DacWrite& w = dac_writes[i];
    EXPECT_EQ(w.index, i);
    // The bytes wrap at 256, in the filled palette as in the expected values: entry 100 has red
    // 300 - 256 = 44.
    EXPECT_EQ(w.red, static_cast<uint8_t>(3 * i));
    EXPECT_EQ(w.green, static_cast<uint8_t>(3 * i + 1));
    EXPECT_EQ(w.blue, static_cast<uint8_t>(3 * i + 2));
  }
  EXPECT_TRUE(std::equal(Palette().begin(), Palette().end(), Screen.vga.dac.begin()));
}

TEST_F(VgaOperations, SetDacEntryTouchesOnlyItsEntry) {
  SetDacEntry(200, 1, 2, 70);
  ASSERT_EQ(dac_writes.size(), 1u);
  for (std::size_t i = 0; i < 768; ++i) {
    // Entry 200 starts at byte 200 * 3 = 600; the 70 is stored as given, and the other bytes keep
    // the 0 from SetUp.
    const uint8_t expected = i == 600 ? 1 : i == 601 ? 2 : i == 602 ? 70 : 0;
    EXPECT_EQ(Screen.vga.dac[i], expected) << i;
  }
}

}  // namespace
}  // namespace sav
