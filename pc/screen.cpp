/*
 * Keeps the text screen as a row-by-row array of cells with a cursor counted from 1. Direct output
 * and teletype output share the control characters, the wrap at the right edge and scrolling, but
 * differ in attributes and tabs. Cursor moves keep the position on the screen, which the cell
 * writes rely on.
 */
#include "pc/screen.h"

#include <algorithm>
#include <cassert>

#include "pc/console_codes.h"

namespace kpz::pc {

namespace {
using control::kBackspace;
using control::kBell;
using control::kCarriageReturn;
using control::kLineFeed;
using control::kTab;
using control::kTabStop;

bool onScreen(int column, int row) {
  return column >= 1 && column <= Screen::kColumns && row >= 1 && row <= Screen::kRows;
}
}  // namespace

const ScreenCell& Screen::cell(int column, int row) const {
  assert(onScreen(column, row));
  // Column 1 of row 2 is index 80, and column 80 of row 25 is index 1999, the last.
  return cells_[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))];
}

ScreenCell& Screen::at(int column, int row) {
  assert(onScreen(column, row));
  return cells_[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))];
}

std::string Screen::text(int column, int row, int length) const {
  std::string result;
  // Stops at the right edge, so the text can be shorter than asked and does not run on into the
  // next row.
  for (int i = 0; i < length && column + i <= kColumns; ++i) {
    result += static_cast<char>(cell(column + i, row).character);
  }
  return result;
}

std::string Screen::rowText(int row) const {
  std::string result = text(1, row, kColumns);
  // For a blank row the search gives npos; adding 1 wraps it to 0 and the whole string is erased.
  result.erase(result.find_last_not_of(' ') + 1);
  return result;
}

void Screen::clear() {
  cells_.fill(ScreenCell{' ', textAttribute_});
  cursorColumn_ = 1;
  cursorRow_ = 1;
  ++clearCount_;
}

void Screen::setBackground(std::uint8_t colour) {
  // The background is the high four bits: 1Eh with colour 4 becomes 4Eh.
  textAttribute_ = static_cast<std::uint8_t>((textAttribute_ & 0x0F) | ((colour & 0x0F) << 4));
}

void Screen::moveCursor(int column, int row) {
  if (onScreen(column, row)) {
    cursorColumn_ = column;
    cursorRow_ = row;
  }
}

void Screen::writeDirect(std::uint8_t character) {
  // Tab is not among the shared control characters, so here it is stored as a glyph.
  if (!moveForControl(character)) {
    at(cursorColumn_, cursorRow_) = ScreenCell{character, textAttribute_};
    advance();
  }
}

void Screen::restoreTextMode() {
  // Must precede clear(), which fills the cells with this attribute. clear() also raises
  // clearCount_.
  textAttribute_ = kDefaultAttribute;
  cursorVisible_ = true;
  clear();
  ++modeRestoreCount_;
}

void Screen::teletype(std::uint8_t character) {
  if (moveForControl(character)) {
    return;
  }
  if (character == kTab) {
    // Writes blanks over the cells it passes, at least one: from column 9 it fills 9 to 16 and
    // stops at 17. From column 80 one blank wraps to column 1, which ends the loop.
    do {
      teletype(' ');
    } while ((cursorColumn_ - 1) % kTabStop != 0);
    return;
  }
  at(cursorColumn_, cursorRow_).character = character;
  advance();
}

// Carriage return, line feed, bell and backspace move the cursor (or do
// nothing) alike on both paths; true when the character was one of them.
bool Screen::moveForControl(std::uint8_t character) {
  switch (character) {
    case kCarriageReturn:
      cursorColumn_ = 1;
      return true;
    case kLineFeed:
      lineFeed();
      return true;
    case kBell:
      return true;
    case kBackspace:
      // Stops at column 1 without going back a row, and leaves the character in place.
      cursorColumn_ = std::max(1, cursorColumn_ - 1);
      return true;
    default:
      return false;
  }
}

void Screen::advance() {
  // The wrap comes at once, so a character written at column 80 of the bottom row already scrolls
  // the screen.
  if (++cursorColumn_ > kColumns) {
    cursorColumn_ = 1;
    lineFeed();
  }
}

void Screen::lineFeed() {
  // The column is left alone; on the bottom row the text moves instead of the cursor.
  if (cursorRow_ == kRows) {
    scrollUp();
  } else {
    ++cursorRow_;
  }
}

// The rows move up by one; the new bottom row is blank in the default attribute.
void Screen::scrollUp() {
  std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), ScreenCell{});
}

}  // namespace kpz::pc
