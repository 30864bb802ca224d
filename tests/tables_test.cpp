/*
 * Checks the sine, cosine and wave tables by known entries, by whole-table sums and ranges, and by
 * their layout in memory, then the rounding helper by itself. BuildTables has to run before a
 * table is read, so the fixture calls it once for the suite and the tests only read after that.
 * Lookup lets the rows of test data name a table by a string.
 */
#include "screen/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace sav {
namespace {

class TablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildTables(); }
};

struct Entry {
  std::string table;
  int index;
  int16_t expected;
};

int16_t Lookup(const std::string& table, int index) {
  // Only the four 256-entry tables take the narrowed angle; the wave tables need the full index,
  // which goes up to 3,499.
  const auto angle = static_cast<uint8_t>(index);
  if (table == "SinTab") return SinTab(angle);
  if (table == "CosTab") return CosTab(angle);
  if (table == "RowSinTab") return RowSinTab(angle);
  if (table == "RowCosTab") return RowCosTab(angle);
  if (table == "WaveTabX") return WaveTabX(index);
  if (table == "WaveTabY") return WaveTabY(index);
  // A misspelt name fails here, even in a row that expects 0.
  ADD_FAILURE() << "no table " << table;
  return 0;
}

TEST_F(TablesTest, EntriesHaveTheirKnownValues) {
  // SinTab fits 256 * sin with 256 steps to a turn: index 32 is 45 degrees, 256 * 0.7071 = 181.
  // The Row pair runs a quarter turn ahead, so RowSinTab starts at its peak.
  const Entry entries[] = {
      {"SinTab", 0, 0},
      {"SinTab", 1, 6},
      {"SinTab", 2, 13},
      {"SinTab", 32, 181},
      {"SinTab", 64, 256},
      {"SinTab", 128, 0},
      {"SinTab", 192, -256},
      {"SinTab", 255, -6},
      {"CosTab", 0, 256},
      {"CosTab", 1, 256},
      {"CosTab", 64, 0},
      {"CosTab", 128, -256},
      {"CosTab", 255, 256},
      {"RowSinTab", 0, 307},
      {"RowSinTab", 32, 217},
      {"RowSinTab", 64, 0},
      {"RowSinTab", 128, -307},
      {"RowCosTab", 0, 0},
      {"RowCosTab", 1, -8},
      {"RowCosTab", 64, -307},
      {"RowCosTab", 192, 307},
      {"WaveTabX", 0, 0},
      {"WaveTabX", 1, 0},
      {"WaveTabX", 2, 0},
      {"WaveTabX", 3, 1},
      {"WaveTabX", 100, 16},
      {"WaveTabX", 160, 17},
      {"WaveTabX", 300, 2},
      {"WaveTabX", 320, 0},
      {"WaveTabX", 3499, 3},
      {"WaveTabY", 0, 50},
      {"WaveTabY", 1, 50},
      {"WaveTabY", 100, 22},
      {"WaveTabY", 250, -34},
      {"WaveTabY", 500, 78},
      {"WaveTabY", 3499, 79},
      // The unrounded values closest to a half: 5.49982, -10.49976, -157.49929.
      {"WaveTabX", 2489, 5},
      {"WaveTabY", 700, -10},
      {"SinTab", 229, -157},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(Lookup(e.table, e.index), e.expected) << e.table << "[" << e.index << "]";
  }
}

TEST_F(TablesTest, SumsAndRangesMatch) {
  struct Range {
    std::string table;
    int size;
    long sum;
    int16_t low;
    int16_t high;
  };
  const Range ranges[] = {
      {"SinTab", 256, 0, -256, 256},     {"CosTab", 256, 0, -256, 256},
      {"RowSinTab", 256, 0, -307, 307},  {"RowCosTab", 256, 0, -307, 307},
      {"WaveTabX", 3500, 3849, -19, 18}, {"WaveTabY", 3500, 16533, -76, 79},
  };
  for (const Range& r : ranges) {
    // One wrong entry changes the sum, which covers the entries not listed above. Starting low and
    // high at 0 works because each table has values on both sides of it.
    long sum = 0;
    int16_t low = 0;
    int16_t high = 0;
    for (int i = 0; i < r.size; ++i) {
      const int16_t v = Lookup(r.table, i);
      sum += v;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    EXPECT_EQ(sum, r.sum) << r.table;
    EXPECT_EQ(low, r.low) << r.table;
    EXPECT_EQ(high, r.high) << r.table;
  }
}

TEST_F(TablesTest, WaveTablesAreOneArrayBackToBack) {
  EXPECT_EQ(WaveArray(3499), 3);
  EXPECT_EQ(WaveArray(3500), 50);
  EXPECT_EQ(sizeof(Tables.wave), 7000 * sizeof(int16_t));
  // The wave effect's first frame reads WaveTabY down to index -19.
  for (int n : {1, 19, 3500}) EXPECT_EQ(WaveTabY(-n), WaveTabX(3500 - n)) << n;
  // And from phase 3,190 on it reads WaveTabX past its end.
  EXPECT_EQ(WaveTabX(3500), WaveTabY(0));
  // The last entry of the shared array: 6999 - 3500 = 3499.
  EXPECT_EQ(WaveTabX(6999), WaveTabY(3499));
}

// 0.49999999999999994 is the largest double below a half. Adding 0.5 to it gives exactly 1.0, so
// rounding by floor(x + 0.5) would return 1 here instead of 0.
TEST(RoundToInt16, RoundsHalvesAwayFromZero) {
  const struct {
    double value;
    int16_t expected;
  } cases[] = {
      {2.5, 3},    {-2.5, -3},    {0.5, 1}, {-0.5, -1},     {0.49999999999999994, 0},
      {1.4999, 1}, {-1.4999, -1}, {0.0, 0}, {-307.2, -307}, {5.49982, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToInt16(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace sav
