// The text-mode console library on the screen model, shown on the host's
// display at once.
#include <string>

#include "pc/dos.h"

namespace kpz::pc {

// Empty until a program picks a colour, which lets the display tell the startup colours from
// chosen ones.
std::optional<std::uint8_t> DosEnvironment::drawingAttribute() const {
  if (attributeIsStartup_) {
    return std::nullopt;
  }
  return screen_.textAttribute();
}

void DosEnvironment::consoleClear() {
  screen_.clear();
  display_.clear(drawingAttribute());
}

void DosEnvironment::consoleSetBackground(std::uint8_t colour) {
  screen_.setBackground(colour);
  // From here on the display gets the model's whole attribute, foreground included, although only
  // the background was set.
  attributeIsStartup_ = false;
}

void DosEnvironment::consoleSetAttribute(std::uint8_t attribute) {
  screen_.setTextAttribute(attribute);
  attributeIsStartup_ = false;
}

void DosEnvironment::consoleMoveCursor(int column, int row) {
  screen_.moveCursor(column, row);
  // The position is read back from the model, so the display follows wherever the model put the
  // cursor.
  display_.moveCursor(screen_.cursorColumn(), screen_.cursorRow());
}

// The model takes the text byte by byte and the display takes it whole; both must get the same
// text or they drift apart.
void DosEnvironment::consoleWrite(std::string_view text) {
  for (const char byte : text) {
    screen_.writeDirect(static_cast<std::uint8_t>(byte));
  }
  display_.writeDirect(text, drawingAttribute());
}

int DosEnvironment::consoleKeyWaiting() {
  checkBreak(CallKind::kCharacterIo);
  // A scan code still owed from a two-part key counts as waiting, so a caller that polls before
  // each read also collects the second half.
  return pendingScanCode_ || keyboard_.keyAvailable() ? 1 : 0;
}

// A key with no character (a function or cursor key) comes as two reads: 0,
// then its scan code.
int DosEnvironment::consoleReadKey() {
  checkBreak(CallKind::kCharacterIo);
  // Comes before any look at the keyboard, so the two halves of a key are never split by a newer
  // key.
  if (pendingScanCode_) {
    const int scanCode = *pendingScanCode_;
    pendingScanCode_.reset();
    return scanCode;
  }
  // Both are told once, before the wait, and not at all when a key is already there.
  if (!keyboard_.keyAvailable()) {
    display_.awaitingKey();
    output_.awaitingInput();
  }
  while (!keyboard_.keyAvailable()) {
    keyboard_.waitForKey();
    // Repeated after each wait, because a break may bring no key and would otherwise go unnoticed
    // until one came.
    checkBreak(CallKind::kCharacterIo);
  }
  const std::uint16_t key = keyboard_.takeKey();
  const auto character = static_cast<std::uint8_t>(key & 0xFF);
  // Key word 0x3B00 gives 0 now and 0x3B on the next call. A low byte of 0xE0 is treated the same
  // way, so 224 is never returned as a character.
  if (character == 0 || character == 0xE0) {
    pendingScanCode_ = static_cast<std::uint8_t>(key >> 8);
    return 0;
  }
  return character;
}

void DosEnvironment::consoleRestoreTextMode() {
  screen_.restoreTextMode();
  // Later clears and writes again pass no attribute to the display, until a colour is set.
  attributeIsStartup_ = true;
  display_.restoreTextMode();
}

void DosEnvironment::consoleSetCursorShape(Console::CursorShape shape) {
  // Only hidden is told apart; every other shape just makes the cursor visible.
  const bool hidden = shape == Console::CursorShape::kHidden;
  screen_.setCursorVisible(!hidden);
  display_.setCursorVisible(!hidden);
}

void DosEnvironment::restoreHostTerminal() {
  display_.restore();
}

void DosEnvironment::showHostNote(std::string_view line) {
  display_.note(line, screen_);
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
  // The length is found by scanning for the terminating zero, so the pointer must not be null.
  DosEnvironment::current().consoleWrite(text);
}
void Console::writeChar(char character) {
  // The explicit length of 1 lets a zero byte through as well, which writeString would take as the
  // end.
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
