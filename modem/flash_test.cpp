#include "modem/flash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kpz::modem {
namespace {

// Programming a run: what lands, where it stops, and that an erase takes it
// all back, wherever the run lies against the blocks and the flash's end.
TEST(Flash, ProgramStopsAtTheEndOrAFailedVerifyAndEraseUndoesIt) {
  struct Case {
    const char* name;
    std::uint32_t address;
    std::size_t length;
    bool ok;
    std::size_t landed;  // cells programmed from address on
  };
  const Case cases[] = {
      {"inside a block", 0x100, 16, true, 16},       {"across blocks", 4096 - 3, 8, true, 8},
      {"up to the end", kFlashSize - 4, 4, true, 4}, {"past the end", kFlashSize - 3, 8, false, 3},
      {"beyond the end", kFlashSize, 2, false, 0},   {"nothing", kFlashSize + 5, 0, true, 0},
  };
  Flash flash;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes(c.length, 0x5A);
    EXPECT_EQ(flash.program(c.address, bytes), c.ok);
    EXPECT_EQ(flash.programmedCells(), c.landed);
    for (std::size_t i = 0; i < c.landed; ++i) {
      EXPECT_EQ(flash.at(c.address + static_cast<std::uint32_t>(i)), 0x5A);
    }
    flash.erase();
    EXPECT_EQ(flash.programmedCells(), 0u);
  }
}

TEST(Flash, AFailedVerifyKeepsTheCellsBeforeItAndLeavesTheRest) {
  // Runs long enough to be checked eight cells at a time, failing in their
  // first word, in a later one, and in the cells after the last whole word.
  for (const std::size_t failing : {std::size_t{2}, std::size_t{13}, std::size_t{18}}) {
    SCOPED_TRACE(failing);
    Flash flash;
    const auto at = static_cast<std::uint32_t>(100 + failing);
    ASSERT_TRUE(flash.program(at, std::vector<std::uint8_t>{0x0F}));
    std::vector<std::uint8_t> run(20, 0x11);
    run[failing] = 0xF0;  // needs bits the cell no longer has
    EXPECT_FALSE(flash.program(100, run));
    EXPECT_EQ(flash.at(100), 0x11);
    EXPECT_EQ(flash.at(at - 1), 0x11);
    EXPECT_EQ(flash.at(at), 0x00);  // programmed over, and read back wrong
    EXPECT_EQ(flash.at(at + 1), kErasedByte);
    EXPECT_EQ(flash.programmedCells(), failing + 1);
  }
}

}  // namespace
}  // namespace kpz::modem
