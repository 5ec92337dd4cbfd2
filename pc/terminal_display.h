// The PC's screen drawn on a host terminal with ECMA-48 sequences: cursor
// positions, CGA colours as Select Graphic Rendition, clears and the cursor's
// visibility, and code page 437 glyphs as UTF-8. Without colour (NO_COLOR) no
// rendition sequence is sent at all: text keeps the terminal's own colours.
//
// Standard output's text on the console keeps the terminal's own colours; the
// console library's text is drawn in its attribute. The rendition is sent
// only when it changes. What the display has changed of the terminal's look
// is kept in terminalLook (pc/terminal_look.h) for the job control handlers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/display.h"
#include "pc/output_sink.h"

namespace kpz::pc {

class TerminalDisplay final : public Display {
 public:
  explicit TerminalDisplay(OutputSink& terminal, bool colour = true)
      : terminal_(terminal), colour_(colour) {}

  void teletype(std::string_view bytes) override;
  void writeDirect(std::string_view bytes, std::optional<std::uint8_t> attribute) override;
  void moveCursor(int column, int row) override;
  void clear(std::optional<std::uint8_t> attribute) override;
  void restoreTextMode() override;
  void setCursorVisible(bool visible) override;
  // The line goes in above the cursor's row, which is drawn again below it
  // with the cursor where it was.
  void note(std::string_view line, const Screen& screen) override;
  // Nothing is written if the console library never touched the terminal.
  void restore() override;

 private:
  void render(std::optional<std::uint8_t> attribute);
  void show(std::string_view bytes);

  OutputSink& terminal_;
  bool colour_;
  std::optional<std::uint8_t> attribute_;  // nullopt: the terminal's own rendition
  int coloursResetSeen_ = 0;               // TerminalLook::coloursReset when last looked at
  bool cursorHidden_ = false;
  bool touched_ = false;
};

}  // namespace kpz::pc
