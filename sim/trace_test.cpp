/*
 * Checks how time stamps round to the microsecond, and that a trace throws when its file cannot be
 * created or written.
 */
#include "sim/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace kpz::pc {
namespace {

TEST(Trace, FormatsSecondsRoundedToTheMicrosecond) {
  struct Case {
    Nanoseconds time;
    const char* text;
  };
  // 499 plus half a microsecond stays below 1000 and gives 0, while 500 reaches it; 999'999'500
  // carries into the whole seconds.
  const Case cases[] = {
      {0, "0.000000"},           {499, "0.000000"},         {500, "0.000001"},
      {999'999'499, "0.999999"}, {999'999'500, "1.000000"}, {3'600 * kSecond, "3600.000000"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    formatSeconds(c.time, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text) << c.time;
  }
}

TEST(Trace, ThrowsWhenTheFileCannotBeCreatedOrWritten) {
  EXPECT_THROW(Trace("/nonexistent-directory/trace.txt"), std::system_error);
  if (std::filesystem::exists("/dev/full")) {
    Trace full("/dev/full");
    // This only fills the buffer; the write fails in flush().
    full.comment(0, "a disk that is full");
    EXPECT_THROW(full.flush(), std::system_error);
  }
}

}  // namespace
}  // namespace kpz::pc
