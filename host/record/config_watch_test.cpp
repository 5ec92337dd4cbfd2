/*
 * Pins how visibleLine shows control bytes and bytes above 0x7F.
 */
#include "host/record/config_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace kpz::host {
namespace {

TEST(ConfigLineWatch, ShowsControlCharactersAsCaretLetters) {
  EXPECT_EQ(visibleLine("ATS0=1\x13X"), "ATS0=1^SX");
  // The length is given because a C string would end at the NUL.
  EXPECT_EQ(visibleLine(std::string("A\0B\x7F\x1A", 5)), "A^@B^?^Z");
  EXPECT_EQ(visibleLine("AT&F \xC3\xA9"), "AT&F \xC3\xA9") << "other bytes as they are";
}

}  // namespace
}  // namespace kpz::host
