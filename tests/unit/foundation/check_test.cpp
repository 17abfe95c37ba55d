// The invariant macros: a held condition costs nothing visible; a broken one names its
// file, line and text on stderr and aborts.
#include "foundation/check.h"

#include <gtest/gtest.h>

namespace kvor {
namespace {

int sign(int value) {
  if (value > 0) return 1;
  if (value < 0) return -1;
  if (value == 0) return 0;
  KVOR_UNREACHABLE("an integer is positive, negative or zero");
}

TEST(Check, HeldAssertionPassesThrough) {
  int evaluated = 0;
  KVOR_ASSERT(++evaluated == 1, "the condition is evaluated once");
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(sign(-4), -1);
}

TEST(CheckDeathTest, BrokenInvariantNamesFileLineAndTextThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int limit = 3;
  EXPECT_DEATH(KVOR_ASSERT(limit > 5, "the limit covers the table"),
               "internal error: .*check_test\\.cpp:[0-9]+: the limit covers the table");
  EXPECT_DEATH(KVOR_ASSERT(limit > 5, "the limit covers the table"), "failed condition: limit > 5");
  EXPECT_DEATH(KVOR_UNREACHABLE("no kind is left"), "internal error: .*check_test\\.cpp:[0-9]+: no kind is left");
}

}  // namespace
}  // namespace kvor
