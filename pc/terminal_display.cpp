#include "pc/terminal_display.h"

#include "pc/console_codes.h"
#include "pc/terminal_look.h"

namespace kpz::pc {

TerminalLook terminalLook;

namespace {

std::string shown(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) {
    appendConsoleByte(out, static_cast<std::uint8_t>(byte));
  }
  return out;
}

constexpr std::string_view kEraseLine = "\x1b[K";  // from the cursor to the end of the line

}  // namespace

void TerminalDisplay::show(std::string_view bytes) {
  if (!bytes.empty()) {
    touched_ = true;
    terminal_.write(bytes);
  }
}

void TerminalDisplay::render(std::optional<std::uint8_t> attribute) {
  if (!colour_) {
    return;
  }
  // A stop from outside gave the terminal its own colours back meanwhile.
  if (const int resets = terminalLook.coloursReset; resets != coloursResetSeen_) {
    coloursResetSeen_ = resets;
    attribute_.reset();
  }
  if (attribute == attribute_) {
    return;
  }
  attribute_ = attribute;
  terminalLook.coloured = attribute ? 1 : 0;
  show(attribute ? ecma48::selectAttribute(*attribute) : std::string(ecma48::kResetAttributes));
}

void TerminalDisplay::teletype(std::string_view bytes) {
  // The terminal's own output processing turns a line feed into CR LF.
  const std::string text = shown(bytes);
  render(std::nullopt);
  terminal_.write(text);
}

void TerminalDisplay::writeDirect(std::string_view bytes, std::optional<std::uint8_t> attribute) {
  const std::string text = shown(bytes);
  render(attribute);
  show(text);
}

void TerminalDisplay::moveCursor(int column, int row) {
  show(ecma48::moveCursor(column, row));
}

void TerminalDisplay::clear(std::optional<std::uint8_t> attribute) {
  render(attribute);
  show(ecma48::kClearScreen);
}

void TerminalDisplay::restoreTextMode() {
  render(std::nullopt);
  show(ecma48::kClearScreen);
  setCursorVisible(true);
}

void TerminalDisplay::setCursorVisible(bool visible) {
  if (visible == !cursorHidden_) {
    return;
  }
  cursorHidden_ = !visible;
  terminalLook.cursorHidden = visible ? 0 : 1;  // for the signal handlers
  show(visible ? ecma48::kShowCursor : ecma48::kHideCursor);
}

void TerminalDisplay::note(std::string_view line, const Screen& screen) {
  const std::optional<std::uint8_t> attribute = attribute_;
  render(std::nullopt);
  // The terminal's own output processing turns the line feed into CR LF.
  show("\r" + std::string(kEraseLine) + std::string(line) + "\n");
  // The cursor's row again below the line, and the cursor in its place on it.
  show(shown(screen.rowText(screen.cursorRow())) + "\r");
  if (screen.cursorColumn() > 1) {
    show("\x1b[" + std::to_string(screen.cursorColumn() - 1) + "C");  // Cursor Forward
  }
  render(attribute);
}

void TerminalDisplay::restore() {
  if (!touched_) {
    return;
  }
  render(std::nullopt);
  setCursorVisible(true);
}

}  // namespace kpz::pc
