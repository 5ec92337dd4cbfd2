/*
 * Tests the credits screen through parseSwitch, so the route from switch to screen is covered as
 * well. The drawing tests supply no key and look at the screen where the program stops to wait;
 * the others supply keys and check what is left after the switch returns.
 */
#include "driver/credits.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/switches.h"
#include "driver/test_environment.h"
#include "pc/machine.h"
#include "pc/screen.h"

namespace kpz {
namespace {

// Draws the credits and reads the screen while the program waits for its key.
class CreditsScreen : public ::testing::Test {
 protected:
  // The screen as it stood when the key was read.
  pc::Screen drawnScreen(const char* argument) {
    // With no keys to read, the wait at the end of the drawing throws RunEnded. That is the only
    // moment to see the credits, because showCredits clears the screen once it has a key.
    testing::DriverTest test("", /*terminal=*/true);
    try {
      parseSwitch(argument);
    } catch (const pc::RunEnded&) {
      return test.screen();
    }
    ADD_FAILURE() << "the credits screen did not wait for a key";
    return test.screen();
  }
};

// Places, colours and captions are spelled out here instead of being read from creditsScreen, so a
// change to that table has to be made in both places.
TEST_F(CreditsScreen, DrawsEachLineAtItsPlaceInItsColours) {
  const pc::Screen screen = drawnScreen("/MRK");
  const struct {
    int column;
    int row;
    std::uint8_t attribute;
    std::string text;
  } lines[] = {
      {20, 1, 0x5B, "Marrick Modem Software Downloader"},
      {33, 2, 0x4F, " Version 1.00 "},
      {8, 4, 0x0F, kMakerLine},
      {8, 7, 0x0E, "Design, Coding, and the ubiquitous question 'WHY'      : the kpz team"},
      {8, 9, 0x02, "System level coding and the obligitory answer 'BECAUSE': the kpz team"},
      {8, 11, 0x0C, "Middle Management, vision, and focus provided by       : the kpz team"},
      {2, 25, 0x0F, "Hit any key..."},
  };
  int drawn = 0;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.text);
    EXPECT_EQ(screen.text(line.column, line.row, static_cast<int>(line.text.size())), line.text);
    for (int i = 0; i < static_cast<int>(line.text.size()); ++i) {
      EXPECT_EQ(screen.cell(line.column + i, line.row).attribute, line.attribute) << i;
    }
    drawn += static_cast<int>(line.text.size());
  }
  // Everything else is blank on black.
  int blank = 0;
  for (int row = 1; row <= pc::Screen::kRows; ++row) {
    for (int column = 1; column <= pc::Screen::kColumns; ++column) {
      const pc::ScreenCell& cell = screen.cell(column, row);
      blank += cell.character == ' ' && (cell.attribute & 0xF0) == 0 ? 1 : 0;
    }
  }
  // A lower bound, because spaces inside a text on black count as blank too: the one between "Hit"
  // and "any" is in both blank and drawn. Spaces on the magenta and red lines are not counted as
  // blank.
  EXPECT_GE(blank, pc::Screen::kColumns * pc::Screen::kRows - drawn);
  EXPECT_EQ(screen.clearCount(), 1);
}

TEST_F(CreditsScreen, CaptionsHaveTheirColonsInOneColumn) {
  const pc::Screen screen = drawnScreen("/mrk");
  for (const int row : {7, 9, 11}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(screen.rowText(row).find(':'), screen.rowText(7).find(':'));
    // Captions start at column 8 and the colon is their 56th character, so it belongs in column
    // 63. This check also rules out rows without a colon, which would compare equal above.
    EXPECT_EQ(screen.cell(8 + 55, row).character, ':');
  }
}

TEST_F(CreditsScreen, TakesTheKeyThenRestoresTheTextModeAndClears) {
  // Only the three letters after the slash are compared, so "/mRkxyz" matches as well.
  for (const char* argument : {"/MRK", "/mrk", "/mRkxyz"}) {
    SCOPED_TRACE(argument);
    // Two keys are queued so that one left over shows that exactly one was read.
    testing::DriverTest test("qz", /*terminal=*/true);
    EXPECT_EQ(parseSwitch(argument), status::kOk);
    EXPECT_EQ(test.keys().keysLeft(), 1u) << "one key taken";
    EXPECT_EQ(test.screen().modeRestoreCount(), 1);
    EXPECT_EQ(test.screen().clearCount(), 3);  // before drawing, by the mode set, after
    for (int row = 1; row <= pc::Screen::kRows; ++row) {
      EXPECT_EQ(test.screen().rowText(row), "");
      EXPECT_EQ(test.screen().cell(1, row).attribute, pc::kDefaultAttribute);
    }
    EXPECT_EQ(test.screen().cursorColumn(), 1);
    EXPECT_EQ(test.screen().cursorRow(), 1);
  }
}

// The status is kOk whether or not the word matches, so the proof lies in the empty output, the
// uncleared screen and the unread key. "/MR" fails at its ending zero byte, "/MKR" at its second
// letter.
TEST_F(CreditsScreen, AnyOtherWordShowsNothing) {
  for (const char* argument : {"/M", "/MR", "/Mxy", "/MRX", "/MKR"}) {
    SCOPED_TRACE(argument);
    testing::DriverTest test("k", /*terminal=*/true);
    EXPECT_EQ(parseSwitch(argument), status::kOk);
    EXPECT_EQ(test.output(), "");
    EXPECT_EQ(test.screen().clearCount(), 0);
    EXPECT_EQ(test.keys().keysLeft(), 1u);
  }
}

}  // namespace
}  // namespace kpz
