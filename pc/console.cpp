// The text-mode console library on the screen model, written through to the
// host terminal at once when standard output is one.
#include <string>

#include "pc/console_codes.h"
#include "pc/dos.h"
#include "pc/terminal_look.h"

namespace kpz::pc {

TerminalLook terminalLook;

void DosEnvironment::consoleShow(std::string_view bytes) {
  if (output_.isTerminal() && !bytes.empty()) {
    terminalTouched_ = true;
    output_.write(bytes);
  }
}

void DosEnvironment::renderAttribute(std::optional<std::uint8_t> attribute) {
  if (!output_.isTerminal()) {
    return;
  }
  // A stop from outside gave the terminal its own colours back meanwhile.
  if (const int resets = terminalLook.coloursReset; resets != coloursResetSeen_) {
    coloursResetSeen_ = resets;
    terminalAttribute_.reset();
  }
  if (attribute == terminalAttribute_) {
    return;
  }
  terminalAttribute_ = attribute;
  terminalLook.coloured = attribute ? 1 : 0;
  consoleShow(attribute ? ecma48::selectAttribute(*attribute)
                        : std::string(ecma48::kResetAttributes));
}

void DosEnvironment::showTerminalCursor(bool shown) {
  terminalCursorHidden_ = !shown;
  terminalLook.cursorHidden = shown ? 0 : 1;
}

void DosEnvironment::consoleClear() {
  screen_.clear();
  renderAttribute(attributeIsStartup_ ? std::nullopt
                                      : std::optional<std::uint8_t>(screen_.textAttribute()));
  consoleShow(ecma48::kClearScreen);
}

void DosEnvironment::consoleSetBackground(std::uint8_t colour) {
  screen_.setBackground(colour);
  attributeIsStartup_ = false;
}

void DosEnvironment::consoleSetAttribute(std::uint8_t attribute) {
  screen_.setTextAttribute(attribute);
  attributeIsStartup_ = false;
}

void DosEnvironment::consoleMoveCursor(int column, int row) {
  screen_.moveCursor(column, row);
  consoleShow(ecma48::moveCursor(screen_.cursorColumn(), screen_.cursorRow()));
}

void DosEnvironment::consoleWrite(std::string_view text) {
  std::string shown;
  for (const char byte : text) {
    const auto character = static_cast<std::uint8_t>(byte);
    screen_.writeDirect(character);
    appendConsoleByte(shown, character);
  }
  renderAttribute(attributeIsStartup_ ? std::nullopt
                                      : std::optional<std::uint8_t>(screen_.textAttribute()));
  consoleShow(shown);
}

int DosEnvironment::consoleKeyWaiting() {
  checkBreak(CallKind::kCharacterIo);
  return pendingScanCode_ || keyboard_.keyAvailable() ? 1 : 0;
}

// A key with no character (a function or cursor key) comes as two reads: 0,
// then its scan code.
int DosEnvironment::consoleReadKey() {
  checkBreak(CallKind::kCharacterIo);
  if (pendingScanCode_) {
    const int scanCode = *pendingScanCode_;
    pendingScanCode_.reset();
    return scanCode;
  }
  while (!keyboard_.keyAvailable()) {
    keyboard_.waitForKey();
    checkBreak(CallKind::kCharacterIo);
  }
  const std::uint16_t key = keyboard_.takeKey();
  const auto character = static_cast<std::uint8_t>(key & 0xFF);
  if (character == 0 || character == 0xE0) {
    pendingScanCode_ = static_cast<std::uint8_t>(key >> 8);
    return 0;
  }
  return character;
}

void DosEnvironment::consoleRestoreTextMode() {
  screen_.restoreTextMode();
  attributeIsStartup_ = true;
  renderAttribute(std::nullopt);
  consoleShow(ecma48::kClearScreen);
  if (terminalCursorHidden_) {
    showTerminalCursor(true);
    consoleShow(ecma48::kShowCursor);
  }
}

void DosEnvironment::consoleSetCursorShape(Console::CursorShape shape) {
  const bool hidden = shape == Console::CursorShape::kHidden;
  screen_.setCursorVisible(!hidden);
  if (hidden != terminalCursorHidden_) {
    showTerminalCursor(!hidden);
    consoleShow(hidden ? ecma48::kHideCursor : ecma48::kShowCursor);
  }
}

void DosEnvironment::restoreHostTerminal() {
  if (!output_.isTerminal() || !terminalTouched_) {
    return;
  }
  renderAttribute(std::nullopt);
  if (terminalCursorHidden_) {
    showTerminalCursor(true);
    output_.write(ecma48::kShowCursor);
  }
}

}  // namespace kpz::pc

namespace kpz {

using pc::DosEnvironment;

void Console::clearScreen() {
  DosEnvironment::current().consoleClear();
}
void Console::setBackground(std::uint8_t colour) {
  DosEnvironment::current().consoleSetBackground(colour);
}
void Console::setAttribute(std::uint8_t attribute) {
  DosEnvironment::current().consoleSetAttribute(attribute);
}
void Console::moveCursor(int column, int row) {
  DosEnvironment::current().consoleMoveCursor(column, row);
}
void Console::writeString(const char* text) {
  DosEnvironment::current().consoleWrite(text);
}
void Console::writeChar(char character) {
  DosEnvironment::current().consoleWrite(std::string_view(&character, 1));
}
int Console::keyWaiting() {
  return DosEnvironment::current().consoleKeyWaiting();
}
int Console::readKey() {
  return DosEnvironment::current().consoleReadKey();
}
void Console::restoreTextMode() {
  DosEnvironment::current().consoleRestoreTextMode();
}
void Console::setCursorShape(CursorShape shape) {
  DosEnvironment::current().consoleSetCursorShape(shape);
}

}  // namespace kpz
