// Intel HEX records in their raw form, as the embedded images hold them: every
// byte that the text form spells as two hexadecimal digits is one byte, with
// no colon and no line end between records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/image_records.h"

namespace kpz::firmware {

namespace record_type = wire::record_type;
using wire::kRecordOverhead;
inline constexpr std::size_t kMaxDataRecordLength = 16;  // bytes, in the built-in images

struct ImageRecord {
  std::uint8_t type = record_type::kData;
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data{};
  std::size_t offset = 0;  // of its first byte in the stream, when read
};

// The checksum byte that makes all bytes of the record add up to 0 modulo 256.
std::uint8_t recordChecksum(std::span<const std::uint8_t> bytesBeforeChecksum);

// Appends the raw form of a record to stream.
void appendRecord(std::vector<std::uint8_t>& stream, const ImageRecord& record);

// The data length a record type must have; -1 for Data records (any length).
int requiredDataLength(std::uint8_t type);

struct RawReadResult {
  std::vector<ImageRecord> records;
  std::string error;  // empty when the stream is sound
};

// Reads a raw stream record by record from its first byte. It is sound when
// every record's bytes add up to 0 modulo 256, every type is 00 to 05 with the
// length its type needs, no Data record runs past offset 0xFFFF, and the
// stream ends exactly with its first End Of File record.
RawReadResult readRawStream(std::span<const std::uint8_t> stream);

// A run: an Extended Segment Address record and the Data records behind it.
struct RunLayout {
  std::uint16_t segment = 0;
  std::uint32_t dataBytes = 0;
  std::uint32_t dataRecords = 0;
  std::uint8_t lastRecordLength = 0;  // bytes
  bool operator==(const RunLayout&) const = default;
};

struct StreamLayout {
  std::vector<RunLayout> runs;
  std::uint16_t startCs = 0;
  std::uint16_t startIp = 0;
};

// Checks the structure both built-in images share and summarises it: runs of
// 16-byte Data records (the last of a run 1 to 16 bytes), each opened by an
// Extended Segment Address record and starting at offset 0 without gaps, then
// one Start Segment Address record and the End Of File record. Returns an
// error text, empty when the records follow that structure.
std::string describeLayout(const std::vector<ImageRecord>& records, StreamLayout& layout);

// What an image holds, as --show-firmware and the run's record tell it. A
// stream that does not read as records counts what it could read.
struct ImageRun {
  std::uint16_t segment = 0;
  std::uint32_t dataBytes = 0;
  std::uint32_t dataRecords = 0;
};

struct ImageFacts {
  std::size_t bytes = 0;
  std::size_t records = 0;
  std::size_t dataRecords = 0;
  std::size_t dataBytes = 0;
  std::vector<ImageRun> runs;
  bool hasStart = false;  // a Start Segment Address record was read
  std::uint16_t startCs = 0;
  std::uint16_t startIp = 0;
};

ImageFacts imageFacts(std::span<const std::uint8_t> stream);

}  // namespace kpz::firmware
