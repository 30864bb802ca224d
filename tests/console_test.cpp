#include "host/console.h"

#include <gtest/gtest.h>

namespace sav {
namespace {

TEST(Cp437, TurnsFinnishLettersIntoUtf8) {
  EXPECT_EQ(Cp437ToUtf8("\x84\x94\x8e"), "\xc3\xa4\xc3\xb6\xc3\x84");
  EXPECT_EQ(Cp437ToUtf8("plain"), "plain");
}

}  // namespace
}  // namespace sav
