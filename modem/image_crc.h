// The CRC the modem's firmware computes over an image's data bytes:
// CRC-16/MCRF4XX (polynomial 0x1021 reflected as 0x8408, initial value FFFF,
// input and output reflected, no final XOR). The catalogue's check value, the
// CRC of the ASCII digits "123456789", is 6F91.
#pragma once

#include <array>
#include <cstddef>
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

// What a byte does followed by none, one, two and three more bytes of zero:
// four bytes folded with four lookups.
inline constexpr std::array<std::array<std::uint16_t, 256>, 4> kImageCrcSlices = [] {
  std::array<std::array<std::uint16_t, 256>, 4> slices{};
  slices[0] = kImageCrcTable;
  for (std::size_t k = 1; k < slices.size(); ++k) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint16_t before = slices[k - 1][byte];
      slices[k][byte] = static_cast<std::uint16_t>((before >> 8) ^ kImageCrcTable[before & 0xFFu]);
    }
  }
  return slices;
}();

// Folds `count` bytes, four at a time while four are left.
inline std::uint16_t imageCrcBytes(std::uint16_t crc, const std::uint8_t* bytes,
                                   std::size_t count) {
  const auto& t = kImageCrcSlices;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const std::uint32_t x = crc ^ (static_cast<std::uint32_t>(bytes[i]) |
                                   static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    crc = static_cast<std::uint16_t>(t[3][x & 0xFFu] ^ t[2][(x >> 8) & 0xFFu] ^
                                     t[1][(x >> 16) & 0xFFu] ^ t[0][x >> 24]);
  }
  for (; i < count; ++i) {
    crc = imageCrcByte(crc, bytes[i]);
  }
  return crc;
}

}  // namespace kpz::modem
