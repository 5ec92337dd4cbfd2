// The digits a trace line is written in, told apart the same way by the
// reader of plain frame lines and by the careful reader of any line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kpz::trace {

inline bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// Each byte's value as a hexadecimal digit, -1 for none: looked up, since
// digits and letters come in no order a branch could foresee.
inline constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) {
    values[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
  }
  for (int i = 0; i < 6; ++i) {
    values[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
    values[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
  }
  return values;
}();

inline int hexValue(char c) {
  return kHexValues[static_cast<unsigned char>(c)];
}

}  // namespace kpz::trace
