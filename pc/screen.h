// The 80x25 text screen of the simulated PC: a character and an attribute per
// cell, the cursor's position and whether it is shown, and the text attribute
// that the console library draws with. Everything the console library draws,
// and what DOS writes there when standard output is the console, lands here, so
// tests can read the screen back cell by cell.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kpz::pc {

// Light grey on black: the attribute of a freshly set text mode.
inline constexpr std::uint8_t kDefaultAttribute = 0x07;

struct ScreenCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = kDefaultAttribute;
  bool operator==(const ScreenCell&) const = default;
};

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  // Columns and rows count from 1, as the console library counts them.
  const ScreenCell& cell(int column, int row) const;
  // The characters of `length` cells from (column, row) on, as they are stored.
  std::string text(int column, int row, int length) const;
  // The characters of a whole row with its trailing blanks removed.
  std::string rowText(int row) const;

  int cursorColumn() const { return cursorColumn_; }
  int cursorRow() const { return cursorRow_; }
  bool cursorVisible() const { return cursorVisible_; }
  std::uint8_t textAttribute() const { return textAttribute_; }
  int clearCount() const { return clearCount_; }
  int modeRestoreCount() const { return modeRestoreCount_; }

  // The console library's operations.
  void clear();  // every cell blank in the text attribute, cursor home
  void setTextAttribute(std::uint8_t attribute) { textAttribute_ = attribute; }
  void setBackground(std::uint8_t colour);  // keeps the foreground
  void moveCursor(int column, int row);     // a position off the screen is ignored
  // One character at the cursor in the text attribute; the cursor moves on,
  // wrapping at the right edge and scrolling at the bottom. CR returns to
  // column 1 and LF goes down a row, as the library's direct output does.
  void writeDirect(std::uint8_t character);
  void setCursorVisible(bool visible) { cursorVisible_ = visible; }
  // Sets the text mode again: default attribute, blank screen, normal cursor.
  void restoreTextMode();

  // DOS writing one byte of standard output to the console (BIOS teletype):
  // BS moves back one column, CR to column 1, LF down a row, BEL sounds,
  // TAB moves to the next multiple of eight; every other byte is a glyph. The
  // cell keeps its attribute.
  void teletype(std::uint8_t character);

 private:
  ScreenCell& at(int column, int row);
  bool moveForControl(std::uint8_t character);
  void advance();
  void lineFeed();
  void scrollUp();

  std::array<ScreenCell, kColumns * kRows> cells_{};
  int cursorColumn_ = 1;
  int cursorRow_ = 1;
  bool cursorVisible_ = true;
  std::uint8_t textAttribute_ = kDefaultAttribute;
  int clearCount_ = 0;
  int modeRestoreCount_ = 0;
};

}  // namespace kpz::pc
