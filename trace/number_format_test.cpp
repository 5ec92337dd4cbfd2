/*
 * Fixes the exact text of the formats, chiefly where grouping, rounding or the choice of unit
 * changes the result.
 */
#include "trace/number_format.h"

#include <gtest/gtest.h>

namespace kpz::trace {
namespace {

TEST(NumberFormat, ReadableAndPlain) {
  EXPECT_EQ(withThousands(0), "0");
  EXPECT_EQ(withThousands(999), "999");
  EXPECT_EQ(withThousands(1000), "1,000");
  EXPECT_EQ(withThousands(323714), "323,714");
  EXPECT_EQ(withThousands(1234567890), "1,234,567,890");
  // The 499 ns left over are just under half a microsecond and are dropped; the 500 below round
  // up.
  EXPECT_EQ(formatTime(62 * kSecond + 815'683'499), "62.815683");
  EXPECT_EQ(formatTime(500), "0.000001") << "rounded to the microsecond";
  EXPECT_EQ(formatDuration(1500 * kMillisecond), "1.500 s");
  EXPECT_EQ(formatDuration(3'675'400), "3.675 ms");
  EXPECT_EQ(formatDuration(86'806), "87 \u00B5s");
  EXPECT_EQ(formatDuration(4000 * kSecond), "4,000.000 s");
  EXPECT_EQ(formatShortDuration(3'675'400), "3.7 ms");
  EXPECT_EQ(plainSeconds(62 * kSecond + 815'683'000), "62.815683");
  EXPECT_EQ(plainSeconds(3 * kSecond), "3");
  // The same length that formatDuration rounds to 87 µs keeps each nanosecond here.
  EXPECT_EQ(plainSeconds(86'806), "0.000086806");
  // The sign must survive a whole part of 0.
  EXPECT_EQ(plainSeconds(-kMillisecond), "-0.001");
  EXPECT_EQ(formatPercent(99.974), "99.97");
  EXPECT_EQ(formatPercent(100), "100.00");
}

}  // namespace
}  // namespace kpz::trace
