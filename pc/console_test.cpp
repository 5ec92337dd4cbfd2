// The console library written through to a host terminal.
#include <gtest/gtest.h>

#include <string>

#include "pc/dos.h"
#include "pc/terminal_display.h"
#include "platform/dos.h"

namespace kpz::pc {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  explicit ConsoleTest(bool terminal = true) : sink_(terminal), dos_(sink_, keys_) {
    dos_.makeCurrent();
  }
  std::string taken() {
    std::string bytes = sink_.bytes();
    sink_.clear();
    return bytes;
  }
  MemorySink sink_;
  KeyQueue keys_;
  DosEnvironment dos_;
};

TEST_F(ConsoleTest, DrawsInCgaColoursAtAbsolutePositions) {
  Console::setBackground(0);
  Console::clearScreen();
  EXPECT_EQ(taken(), "\x1b[0;37;40m\x1b[2J\x1b[H");
  const struct {
    std::uint8_t attribute;
    const char* rendition;
  } colours[] = {
      {0x5B, "\x1b[0;96;45m"},  // light cyan on magenta
      {0x4F, "\x1b[0;97;41m"},  // white on red
      {0x0E, "\x1b[0;93;40m"},  // yellow on black
      {0x02, "\x1b[0;32;40m"},  // green on black
      {0x0C, "\x1b[0;91;40m"},  // light red on black
      {0x16, "\x1b[0;33;44m"},  // brown on blue
  };
  for (const auto& colour : colours) {
    Console::moveCursor(20, 3);
    Console::setAttribute(colour.attribute);
    Console::writeString("M\xB0");
    EXPECT_EQ(taken(), std::string("\x1b[3;20H") + colour.rendition + "M░");
    EXPECT_EQ(dos_.screen().cell(21, 3), (ScreenCell{0xB0, colour.attribute}));
  }
  Console::writeChar('x');
  EXPECT_EQ(taken(), "x") << "the rendition is sent only when it changes";
}

TEST_F(ConsoleTest, RestoringTheTextModeGivesTheTerminalItsOwnRendition) {
  Console::setCursorShape(Console::CursorShape::kHidden);
  Console::setAttribute(0x4F);
  Console::writeChar('a');
  taken();
  Console::restoreTextMode();
  EXPECT_EQ(taken(), "\x1b[0m\x1b[2J\x1b[H\x1b[?25h");
  Console::clearScreen();
  EXPECT_EQ(taken(), "\x1b[2J\x1b[H");
  dos_.restoreHostTerminal();
  EXPECT_EQ(taken(), "");
}

TEST_F(ConsoleTest, TheHostTerminalIsGivenBackAsFound) {
  dos_.restoreHostTerminal();
  EXPECT_EQ(taken(), "") << "untouched: nothing to give back";
  Console::setCursorShape(Console::CursorShape::kHidden);
  Console::setAttribute(0x0E);
  Console::writeChar('a');
  Console::setCursorShape(Console::CursorShape::kHidden);
  EXPECT_EQ(taken(), "\x1b[?25l\x1b[0;93;40ma");
  Stdio::putLine("b");  // standard output is shown in the terminal's own colours
  EXPECT_EQ(taken(), "\x1b[0mb\n");
  Console::writeChar('c');
  taken();
  dos_.restoreHostTerminal();
  EXPECT_EQ(taken(), "\x1b[0m\x1b[?25h");
}

class RedirectedConsole : public ConsoleTest {
 protected:
  RedirectedConsole() : ConsoleTest(/*terminal=*/false) {}
};

TEST_F(RedirectedConsole, DrawsOnlyOnTheScreenModel) {
  Console::setAttribute(0x4F);
  Console::clearScreen();
  Console::moveCursor(5, 5);
  Console::writeString("hi");
  Console::setCursorShape(Console::CursorShape::kHidden);
  Console::restoreTextMode();
  dos_.restoreHostTerminal();
  dos_.flush();
  EXPECT_EQ(sink_.bytes(), "");
  EXPECT_EQ(dos_.screen().modeRestoreCount(), 1);
}

// Standard output redirected, the screen on the controlling terminal: the
// console library's drawing reaches the terminal, standard output does not.
class ConsoleOnItsOwnTerminal : public ::testing::Test {
 protected:
  explicit ConsoleOnItsOwnTerminal(bool colour = true)
      : display_(terminal_, colour), dos_(file_, display_, keys_) {
    dos_.makeCurrent();
  }
  MemorySink file_;
  MemorySink terminal_{/*terminal=*/true};
  TerminalDisplay display_;
  KeyQueue keys_;
  DosEnvironment dos_;
};

TEST_F(ConsoleOnItsOwnTerminal, TheScreenStaysOnTheTerminal) {
  Stdio::putLine("to the file");
  Console::moveCursor(3, 2);
  Console::setAttribute(0x0E);
  Console::writeString("Y");
  dos_.flush();
  EXPECT_EQ(file_.bytes(), "to the file\n");
  EXPECT_EQ(terminal_.bytes(), "\x1b[2;3H\x1b[0;93;40mY");
}

class WithoutColour : public ConsoleOnItsOwnTerminal {
 protected:
  WithoutColour() : ConsoleOnItsOwnTerminal(/*colour=*/false) {}
};

// NO_COLOR: positions, clears and the cursor as ever, but no rendition at all.
TEST_F(WithoutColour, DrawsWithoutAnyColourSequence) {
  Console::setBackground(0);
  Console::clearScreen();
  Console::moveCursor(20, 1);
  Console::setAttribute(0x5B);
  Console::writeString("Marrick");
  Console::setCursorShape(Console::CursorShape::kHidden);
  Console::restoreTextMode();
  dos_.restoreHostTerminal();
  EXPECT_EQ(terminal_.bytes(), "\x1b[2J\x1b[H\x1b[1;20HMarrick\x1b[?25l\x1b[2J\x1b[H\x1b[?25h");
}

// A host note goes in above the cursor's row, which is drawn again under it
// as far as the cursor, in the rendition it had.
TEST_F(ConsoleTest, AHostNoteLeavesTheScreenAsItWas) {
  Stdio::print("  \xB0\xB0\xB0\b\b\b");
  Dos::directConsoleOutput(0xDB);
  taken();
  dos_.showHostNote("kpz: the keyboard is locked");
  EXPECT_EQ(taken(), "\r\x1b[Kkpz: the keyboard is locked\n  █░░\r\x1b[3C");
  Console::setAttribute(0x4F);
  Console::writeChar('x');
  taken();
  dos_.showHostNote("again");
  EXPECT_EQ(taken(), "\x1b[0m\r\x1b[Kagain\n  █x░\r\x1b[4C\x1b[0;97;41m");
}

}  // namespace
}  // namespace kpz::pc
