/*
 * Translates between host bytes and key strokes through two tables indexed by scan code, one plain
 * and one shifted. keyFor() searches them for a character, while characterOf() indexes them
 * directly. Control bytes and ctrl combinations are worked out in code, because the tables hold no
 * ctrl column.
 */
#include "pc/scan_codes.h"

#include <cstring>

namespace kpz::pc::scan {

namespace {

constexpr std::uint8_t kKeys = 0x3A;  // scan codes 00h to 39h (Space) make characters
// Indexed by scan code; '\0' where the key makes no character.
constexpr char kNormal[kKeys + 1] =
    "\0\x1b"
    "1234567890-="
    "\x08\x09"
    "qwertyuiop[]"
    "\x0d\0"
    "asdfghjkl;'`"
    "\0\\"
    "zxcvbnm,./"
    "\0*\0 ";
constexpr char kShifted[kKeys + 1] =
    "\0\x1b"
    "!@#$%^&*()_+"
    "\x08\x09"
    "QWERTYUIOP{}"
    "\x0d\0"
    "ASDFGHJKL:\"~"
    "\0|"
    "ZXCVBNM<>?"
    "\0*\0 ";

// Returns the lowest matching scan code. Code 0 is skipped because it belongs to no key.
std::optional<std::uint8_t> find(const char* table, char c) {
  for (std::uint8_t code = 1; code < kKeys; ++code) {
    if (table[code] == c) {
      return code;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyStroke> keyFor(std::uint8_t hostByte) {
  // These bytes must be caught before the Ctrl-letter range below, or 8, 9, 10 and 13 would become
  // Ctrl-H, I, J and M.
  switch (hostByte) {
    case 8:
    case 127:
      return KeyStroke{kBackspace};
    case 9:
      return KeyStroke{kTab};
    case 10:
    case 13:
      return KeyStroke{kEnter};
    case 27:
      return KeyStroke{kEscape};
    default:
      break;
  }
  if (hostByte >= 1 && hostByte <= 26) {
    // Byte 3 gives 'c', hence scan code 2Eh with ctrl. The plain table holds all of a to z, so the
    // result can be dereferenced unchecked.
    const auto letter = find(kNormal, static_cast<char>('a' + hostByte - 1));
    return KeyStroke{*letter, false, true};
  }
  if (hostByte < 0x20 || hostByte >= 0x7F) {
    return std::nullopt;
  }
  const char c = static_cast<char>(hostByte);
  // The plain table goes first, so '*' becomes the unshifted key 37h rather than shift and 8.
  if (const auto code = find(kNormal, c)) {
    return KeyStroke{*code};
  }
  if (const auto code = find(kShifted, c)) {
    return KeyStroke{*code, true, false};
  }
  return std::nullopt;
}

std::uint8_t characterOf(std::uint8_t scanCode, bool shift, bool ctrl) {
  // Keeps the index inside the tables; release codes, with bit 80h set, end here too.
  if (scanCode >= kKeys) {
    return 0;
  }
  const auto normal = static_cast<std::uint8_t>(kNormal[scanCode]);
  // Ctrl outranks shift: with both held, the shifted table is not consulted.
  if (ctrl) {
    if (normal >= 'a' && normal <= 'z') {
      return static_cast<std::uint8_t>(normal - 'a' + 1);
    }
    switch (scanCode) {
      case kEnter:
        return 0x0A;
      case kBackspace:
        return 0x7F;
      case kEscape:
        return 0x1B;
      default:
        return 0;
    }
  }
  return static_cast<std::uint8_t>(shift ? kShifted[scanCode] : normal);
}

}  // namespace kpz::pc::scan
