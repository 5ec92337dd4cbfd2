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

// The same fold a byte at a time, without a table: with t the byte XOR the
// low byte of the CRC and u = t XOR (t << 4) kept to 8 bits, the eight bit
// steps come to (crc >> 8) ^ (u << 8) ^ (u << 3) ^ (u >> 4).
constexpr std::uint16_t crcStepByte(std::uint16_t crc, std::uint8_t byte) {
  const auto t = static_cast<std::uint8_t>(byte ^ crc);
  const auto u = static_cast<std::uint8_t>(t ^ (t << 4));
  return static_cast<std::uint16_t>((crc >> 8) ^ (u << 8) ^ (u << 3) ^ (u >> 4));
}

// Whole images are folded a byte at a time (the host checks hundreds of
// kilobytes at every start); the bit-serial form above is the reference the
// tests hold every other step against.
constexpr std::uint16_t crcOfBytes(std::span<const std::uint8_t> bytes,
                                   std::uint16_t crc = kCrcInitial) {
  for (const std::uint8_t byte : bytes) {
    crc = crcStepByte(crc, byte);
  }
  return crc;
}

}  // namespace kpz::firmware
