// How the PC's text screen is shown on a host terminal: code page 437 glyphs as
// UTF-8, and the ECMA-48 sequences for cursor moves, CGA colours, clearing and
// the cursor's visibility.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kpz::pc {

// The control characters that act on the console's cursor, or sound, rather
// than show a glyph; tab stops lie every eight columns.
namespace control {
inline constexpr std::uint8_t kBell = 7;
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kCarriageReturn = 13;
inline constexpr int kTabStop = 8;  // columns
}  // namespace control

// The UTF-8 text of the glyph that a PC shows for a code page 437 byte.
// Control bytes show as their pictures (1 is a smiling face), 0 as a blank:
// nothing but printable text reaches the host terminal this way.
std::string_view cp437Glyph(std::uint8_t byte);

// Appends a byte of console text for the host terminal: BEL, BS, TAB, LF and
// CR keep their meaning, every other byte becomes its glyph.
void appendConsoleByte(std::string& out, std::uint8_t byte);

namespace ecma48 {
inline constexpr std::string_view kResetAttributes = "\x1b[0m";
inline constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";  // and home the cursor
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

// Select Graphic Rendition for a PC text attribute: foreground in the low
// nibble (8 to 15 bright), background colour in bits 4 to 6. The blink bit is
// not shown.
std::string selectAttribute(std::uint8_t attribute);
// Cursor Position, 1-based.
std::string moveCursor(int column, int row);
}  // namespace ecma48

}  // namespace kpz::pc
