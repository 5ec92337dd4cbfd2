// Set-1 scan codes of the US PC keyboard, both ways: which key (and which of
// shift and ctrl) types a host character, and which character a key makes.
#pragma once

#include <cstdint>
#include <optional>

namespace kpz::pc::scan {

inline constexpr std::uint8_t kBreakBit = 0x80;  // a key's release code is its make code | 80h
inline constexpr std::uint8_t kExtended = 0xE0;  // prefix of the keys added by the AT keyboard
inline constexpr std::uint8_t kEscape = 0x01;
inline constexpr std::uint8_t kBackspace = 0x0E;
inline constexpr std::uint8_t kTab = 0x0F;
inline constexpr std::uint8_t kEnter = 0x1C;
inline constexpr std::uint8_t kCtrl = 0x1D;
inline constexpr std::uint8_t kLeftShift = 0x2A;
inline constexpr std::uint8_t kRightShift = 0x36;
inline constexpr std::uint8_t kAlt = 0x38;
inline constexpr std::uint8_t kScrollLock = 0x46;  // with ctrl (or E0 46 with ctrl): Break
inline constexpr std::uint8_t kKeyC = 0x2E;

struct KeyStroke {
  std::uint8_t scanCode = 0;
  bool shift = false;
  bool ctrl = false;
};

// The key that types a host byte (ASCII, control characters as Ctrl and a
// letter, 10 and 13 as Enter, 8 and 127 as Backspace); nullopt when no key does.
std::optional<KeyStroke> keyFor(std::uint8_t hostByte);

// The character a key makes with the given shift state, 0 when it makes none.
std::uint8_t characterOf(std::uint8_t scanCode, bool shift, bool ctrl);

}  // namespace kpz::pc::scan
