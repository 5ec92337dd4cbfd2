/*
 * Translates PC screen data into what a UTF-8 terminal understands: code page 437 bytes become
 * glyphs, and colour attributes and cursor positions become escape sequences. The functions keep
 * no state and write nothing themselves; they return text or append it to the caller's string.
 */
#include "pc/console_codes.h"

#include <array>

namespace kpz::pc {

namespace {

// Code page 437 as UTF-8, byte by byte.
constexpr std::array<std::string_view, 256> kGlyphs = {
    " ", "☺", "☻",  "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪", "♫", "☼",  //
    "►", "◄", "↕",  "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟",  "↔", "▲", "▼",  //
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",",  "-", ".", "/",  //
    "0", "1", "2",  "3", "4", "5", "6", "7", "8", "9", ":", ";", "<",  "=", ">", "?",  //
    "@", "A", "B",  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",  "M", "N", "O",  //
    "P", "Q", "R",  "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  //
    "`", "a", "b",  "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",  "m", "n", "o",  //
    "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}", "~", "⌂",  //
    "Ç", "ü", "é",  "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î",  "ì", "Ä", "Å",  //
    "É", "æ", "Æ",  "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£",  "¥", "₧", "ƒ",  //
    "á", "í", "ó",  "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼",  "¡", "«", "»",  //
    "░", "▒", "▓",  "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜", "╛", "┐",  //
    "└", "┴", "┬",  "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠",  "═", "╬", "╧",  //
    "╨", "╤", "╥",  "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄",  "▌", "▐", "▀",  //
    "α", "ß", "Γ",  "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞",  "φ", "ε", "∩",  //
    "≡", "±", "≥",  "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ",  "²", "■", "\u00A0",
};

// CGA colour numbers (blue is 1, red 4) to ANSI colour numbers (red is 1, blue 4).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// The table has an entry for every byte value, so no range check is needed. The view points at a
// string literal and stays valid for the whole run.
std::string_view cp437Glyph(std::uint8_t byte) {
  return kGlyphs[byte];
}

void appendConsoleByte(std::string& out, std::uint8_t byte) {
  switch (byte) {
    case control::kBell:
    case control::kBackspace:
    case control::kTab:
    case control::kLineFeed:
    case control::kCarriageReturn:
      out += static_cast<char>(byte);
      return;
    default:
      // Other control codes come out as pictures: 0x1B adds a left arrow, not an escape, so text
      // passed through here cannot start a terminal sequence.
      out += cp437Glyph(byte);
  }
}

namespace ecma48 {

std::string selectAttribute(std::uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  // Bit 7 is left out, so 0x9F selects the same colours as 0x1F.
  const int background = (attribute >> 4) & 0x07;
  // The upper eight colours use the bright codes from 90. Attribute 0x1F has foreground 15, giving
  // 90 + 7 = 97, and background 1, giving 40 + 4 = 44.
  const int foregroundCode = foreground < 8
                                 ? 30 + kAnsiColour[static_cast<std::size_t>(foreground)]
                                 : 90 + kAnsiColour[static_cast<std::size_t>(foreground - 8)];
  const int backgroundCode = 40 + kAnsiColour[static_cast<std::size_t>(background)];
  // The leading 0 resets earlier attributes, so the result doesn't depend on what was selected
  // before.
  return "\x1b[0;" + std::to_string(foregroundCode) + ";" + std::to_string(backgroundCode) + "m";
}

// The sequence wants the row first, the reverse of the parameters: column 5, row 2 gives "2;5".
// Terminals count both from 1, and the values go out unchanged.
std::string moveCursor(int column, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace ecma48

}  // namespace kpz::pc
