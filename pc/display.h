// What the PC's monitor shows, as the host presents it: every change the
// console library makes to the text screen, and standard output's text when
// standard output is the console, reach the host's Display as they happen.
// The screen model (pc/screen.h) keeps the cells; a Display only shows them:
// on a terminal (pc/terminal_display.h), as lines of a log, or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/screen.h"

namespace kpz::pc {

class Display {
 public:
  virtual ~Display() = default;

  // Standard output on the console, as the BIOS teletype writes it: BS, CR,
  // LF (a new line), TAB and BEL act; every other byte is a code page 437 glyph.
  virtual void teletype(std::string_view bytes) = 0;
  // The console library's text at the cursor in `attribute` (nullopt: in the
  // host terminal's own colours).
  virtual void writeDirect(std::string_view bytes, std::optional<std::uint8_t> attribute) = 0;
  virtual void moveCursor(int column, int row) = 0;  // 1-based
  virtual void clear(std::optional<std::uint8_t> attribute) = 0;
  // The text mode set again: the host terminal's own colours, a clear screen
  // and the normal cursor.
  virtual void restoreTextMode() = 0;
  virtual void setCursorVisible(bool visible) = 0;
  // The program waits for a key.
  virtual void awaitingKey() {}
  // A line of the host's own, shown without spoiling what `screen` shows.
  virtual void note(std::string_view line, const Screen& screen) = 0;
  // Gives the host terminal back as it was found: colours and cursor.
  virtual void restore() {}
};

// A screen that no one sees.
class NoDisplay final : public Display {
 public:
  void teletype(std::string_view) override {}
  void writeDirect(std::string_view, std::optional<std::uint8_t>) override {}
  void moveCursor(int, int) override {}
  void clear(std::optional<std::uint8_t>) override {}
  void restoreTextMode() override {}
  void setCursorVisible(bool) override {}
  void note(std::string_view, const Screen&) override {}
};

}  // namespace kpz::pc
