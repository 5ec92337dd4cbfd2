// The images as they travel on the line: Intel HEX records held as raw bytes
// (length, address high and low, type, data, checksum), the form in which the
// boot firmware and the loader read them. The record format and the test
// firmware's image descriptor are fixed here for whoever builds, sends, counts
// or reads the records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kpz::wire {

namespace record_type {
inline constexpr std::uint8_t kData = 0x00;
inline constexpr std::uint8_t kEndOfFile = 0x01;
inline constexpr std::uint8_t kExtendedSegmentAddress = 0x02;
inline constexpr std::uint8_t kStartSegmentAddress = 0x03;
// Types of the published format that the modem does not read.
inline constexpr std::uint8_t kExtendedLinearAddress = 0x04;
inline constexpr std::uint8_t kStartLinearAddress = 0x05;
}  // namespace record_type

// A record's bytes around its data: the length byte, two address bytes, the
// type and the checksum. A record of n data bytes takes kRecordOverhead + n.
inline constexpr std::size_t kRecordOverhead = 5;  // bytes

// The test firmware's image descriptor: the 16-byte Data record at offset 0 of
// segment F7FF. It holds a four-letter tag ("KPZL" in the loader, "KPZM" in
// the modem code), the count of all other data bytes of the image (32 bits,
// little-endian), the CRC-16/MCRF4XX of those bytes in stream order (16 bits,
// little-endian) and six zero bytes. The simulated modem checks it after the
// end record of a test firmware image.
inline constexpr std::uint16_t kDescriptorSegment = 0xF7FF;
inline constexpr std::size_t kDescriptorLength = 16;   // bytes
inline constexpr std::size_t kDescriptorCountAt = 4;   // offset of the count
inline constexpr std::size_t kDescriptorCrcAt = 8;     // offset of the CRC
inline constexpr std::size_t kDescriptorZerosAt = 10;  // offset of the six zero bytes
inline constexpr std::array<std::uint8_t, 4> kLoaderTag = {'K', 'P', 'Z', 'L'};
inline constexpr std::array<std::uint8_t, 4> kModemCodeTag = {'K', 'P', 'Z', 'M'};

}  // namespace kpz::wire
