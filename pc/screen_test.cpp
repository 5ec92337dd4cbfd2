/*
 * Checks the screen by writing to it and reading back cells, rows and the cursor. The cases cover
 * teletype control bytes, wrapping and scrolling, and how direct output and teletype treat
 * attributes.
 */
#include "pc/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace kpz::pc {
namespace {

void teletype(Screen& screen, const std::string& text) {
  for (const char byte : text) {
    screen.teletype(static_cast<std::uint8_t>(byte));
  }
}

TEST(Screen, TeletypeHandlesControlBytesAndWrapsAtTheRightEdge) {
  Screen screen;
  // The X replaces the b after the backspace. "line two" ends at column 8, so the tab blanks
  // columns 9 to 16 and T lands in column 17.
  teletype(screen, "ab\bX\r\nline two\tT\a");
  EXPECT_EQ(screen.rowText(1), "aX");
  EXPECT_EQ(screen.rowText(2), "line two        T");
  // The backspace at column 1 has no effect, so 80 of the 81 letters fill row 3 and the last one
  // wraps.
  teletype(screen, "\r\n\b" + std::string(81, 'w'));
  EXPECT_EQ(screen.rowText(3), std::string(80, 'w'));
  EXPECT_EQ(screen.rowText(4), "w");
  EXPECT_EQ(screen.cursorColumn(), 2);
  EXPECT_EQ(screen.cursorRow(), 4);
}

TEST(Screen, ScrollsUpAtTheBottomRow) {
  Screen screen;
  for (int row = 1; row <= Screen::kRows; ++row) {
    // The line end after row 25 scrolls once, which drops "row 1" and leaves the bottom row blank.
    teletype(screen, "row " + std::to_string(row) + "\r\n");
  }
  EXPECT_EQ(screen.rowText(1), "row 2");
  EXPECT_EQ(screen.rowText(24), "row 25");
  EXPECT_EQ(screen.rowText(25), "");
  EXPECT_EQ(screen.cursorRow(), 25);
}

TEST(Screen, DirectWritesUseTheTextAttributeAndTeletypeKeepsTheCells) {
  Screen screen;
  screen.setTextAttribute(0x1E);
  screen.setBackground(4);  // keeps the yellow foreground
  EXPECT_EQ(screen.textAttribute(), 0x4E);
  screen.clear();
  screen.moveCursor(79, 2);
  screen.writeDirect('A');
  screen.writeDirect('B');
  EXPECT_EQ(screen.cell(79, 2), (ScreenCell{'A', 0x4E}));
  EXPECT_EQ(screen.cell(80, 2), (ScreenCell{'B', 0x4E}));
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.cursorRow(), 3);
  screen.teletype('t');
  EXPECT_EQ(screen.cell(1, 3), (ScreenCell{'t', 0x4E})) << "teletype keeps the cell's attribute";

  screen.moveCursor(81, 1);  // off the screen: ignored
  screen.moveCursor(0, 5);
  EXPECT_EQ(screen.cursorColumn(), 2);
  EXPECT_EQ(screen.cursorRow(), 3);

  screen.setCursorVisible(false);
  screen.restoreTextMode();
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_EQ(screen.textAttribute(), kDefaultAttribute);
  // A default cell has attribute 07h, so this also shows that the attribute was reset before the
  // cells were blanked.
  EXPECT_EQ(screen.cell(79, 2), ScreenCell{});
}

}  // namespace
}  // namespace kpz::pc
