// The CRC the modem's firmware computes over an image's data bytes:
// CRC-16/MCRF4XX (polynomial 0x1021 reflected as 0x8408, initial value FFFF,
// input and output reflected, no final XOR). The catalogue's check value, the
// CRC of the ASCII digits "123456789", is 6F91.
#pragma once

#include <array>
#include <cstdint>

namespace kpz::modem {

inline constexpr std::uint16_t kImageCrcInitial = 0xFFFF;

// Folds one byte into the running value, bit by bit as the firmware does.
constexpr std::uint16_t imageCrcStep(std::uint16_t crc, std::uint8_t byte) {
  crc = static_cast<std::uint16_t>(crc ^ byte);
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 1u) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408u)
                          : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

// The same fold a byte at a time: what eight bit steps do to each low byte.
inline constexpr std::array<std::uint16_t, 256> kImageCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < table.size(); ++byte) {
    table[byte] = imageCrcStep(0, static_cast<std::uint8_t>(byte));
  }
  return table;
}();

constexpr std::uint16_t imageCrcByte(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc >> 8) ^ kImageCrcTable[(crc ^ byte) & 0xFFu]);
}

}  // namespace kpz::modem
