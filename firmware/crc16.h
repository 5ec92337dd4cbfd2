// CRC-16/MCRF4XX in its plain bit-serial form: the build tools compute the
// expected value with it, and the tests hold the program's table-free step
// against it. Width 16, polynomial 0x1021 reflected (0x8408), initial value
// 0xFFFF, input and output reflected, no final XOR.
#pragma once

#include <cstdint>
#include <span>

namespace kpz::firmware {

inline constexpr std::uint16_t kCrcInitial = 0xFFFF;
inline constexpr std::uint16_t kCrcPolynomialReflected = 0x8408;

// One byte folded into the CRC value, one bit at a time.
constexpr std::uint16_t crcStepBitSerial(std::uint16_t crc, std::uint8_t byte) {
  crc = static_cast<std::uint16_t>(crc ^ byte);
  for (int bit = 0; bit < 8; ++bit) {
    const bool carry = (crc & 1u) != 0;
    crc = static_cast<std::uint16_t>(crc >> 1);
    if (carry) {
      crc = static_cast<std::uint16_t>(crc ^ kCrcPolynomialReflected);
    }
  }
  return crc;
}

constexpr std::uint16_t crcOfBytes(std::span<const std::uint8_t> bytes,
                                   std::uint16_t crc = kCrcInitial) {
  for (const std::uint8_t byte : bytes) {
    crc = crcStepBitSerial(crc, byte);
  }
  return crc;
}

}  // namespace kpz::firmware
