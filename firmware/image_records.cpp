/*
 * Writes and reads raw record streams, in which each record is a length byte, two address bytes, a
 * type, the data and a checksum. appendRecord adds one record; readRawStream splits a stream and
 * checks each record by itself. describeLayout then checks the order of the parsed records and
 * gathers the runs and start address, relying on the data lengths readRawStream has checked.
 * imageFacts collects figures from whatever could be parsed and refuses nothing.
 */
#include "firmware/image_records.h"

#include <cstdio>

namespace kpz::firmware {
namespace {

// Counts records from 1 for the reader but bytes from 0, so the first record is "record 1 at byte
// 0: ".
std::string at(std::size_t index, std::size_t offset) {
  return "record " + std::to_string(index + 1) + " at byte " + std::to_string(offset) + ": ";
}

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// Reads high byte first and does not check the length. The callers use it on segment and start
// records, whose 2 and 4 data bytes readRawStream has made sure of.
std::uint16_t word(const std::vector<std::uint8_t>& data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

}  // namespace

// The value that brings the sum of the whole record to a multiple of 256: a sum of 0x14 gives
// 0xEC. For a sum that is already a multiple, 0x100 is cut to 0.
std::uint8_t recordChecksum(std::span<const std::uint8_t> bytesBeforeChecksum) {
  unsigned sum = 0;
  for (const std::uint8_t byte : bytesBeforeChecksum) {
    sum += byte;
  }
  return static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
}

void appendRecord(std::vector<std::uint8_t>& stream, const ImageRecord& record) {
  const std::size_t start = stream.size();
  // The length field is one byte, so a record may carry at most 255 data bytes.
  stream.push_back(static_cast<std::uint8_t>(record.data.size()));
  stream.push_back(static_cast<std::uint8_t>(record.address >> 8));
  stream.push_back(static_cast<std::uint8_t>(record.address & 0xFFu));
  stream.push_back(record.type);
  stream.insert(stream.end(), record.data.begin(), record.data.end());
  // Summed from start, so records already in the stream do not count, and before the checksum
  // itself is added.
  stream.push_back(recordChecksum(std::span(stream).subspan(start)));
}

// -1 means that no length is laid down, which is so for Data records and for unknown types alike;
// it does not say that the type is valid.
int requiredDataLength(std::uint8_t type) {
  switch (type) {
    case record_type::kEndOfFile:
      return 0;
    case record_type::kExtendedSegmentAddress:
    case record_type::kExtendedLinearAddress:
      return 2;
    case record_type::kStartSegmentAddress:
    case record_type::kStartLinearAddress:
      return 4;
    default:
      return -1;
  }
}

// On an error the records read before it stay in the result, so callers must look at error before
// taking the list as complete.
RawReadResult readRawStream(std::span<const std::uint8_t> stream) {
  RawReadResult result;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    const std::size_t index = result.records.size();
    // Compares what is left instead of adding to the offset, and makes sure that the length byte
    // can be read.
    if (stream.size() - offset < kRecordOverhead) {
      result.error = at(index, offset) + "only " + std::to_string(stream.size() - offset) +
                     " bytes left, a record needs at least 5";
      return result;
    }
    const std::size_t length = stream[offset];
    const std::size_t size = kRecordOverhead + length;
    if (stream.size() - offset < size) {
      result.error = at(index, offset) + "length " + std::to_string(length) +
                     " runs past the end of the stream";
      return result;
    }
    const auto bytes = stream.subspan(offset, size);
    if (recordChecksum(bytes.first(size - 1)) != bytes[size - 1]) {
      result.error = at(index, offset) + "bad checksum " + hexByte(bytes[size - 1]) +
                     ", expected " + hexByte(recordChecksum(bytes.first(size - 1)));
      return result;
    }
    ImageRecord record;
    record.address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    // Leaves out the four header bytes in front and the checksum behind.
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    record.offset = offset;
    // Types 04 and 05 pass here, unlike in readHexText; it is describeLayout that has no place for
    // them.
    if (record.type > record_type::kStartLinearAddress) {
      result.error = at(index, offset) + "unknown record type " + hexByte(record.type);
      return result;
    }
    const int required = requiredDataLength(record.type);
    if (required >= 0 && length != static_cast<std::size_t>(required)) {
      result.error = at(index, offset) + "type " + hexByte(record.type) + " needs " +
                     std::to_string(required) + " data bytes, not " + std::to_string(length);
      return result;
    }
    // The sum may reach 0x10000: one byte at FFFF is the last that fits.
    if (record.type == record_type::kData && record.address + length > 0x10000u) {
      result.error = at(index, offset) + "data runs past offset 0xFFFF of its segment";
      return result;
    }
    offset += size;
    const bool end = record.type == record_type::kEndOfFile;
    result.records.push_back(std::move(record));
    if (end) {
      // The first End Of File record has to be the last thing in the stream. Leftover bytes are
      // reported under the number the next record would have.
      if (offset != stream.size()) {
        result.error = at(index + 1, offset) + std::to_string(stream.size() - offset) +
                       " bytes after the End Of File record";
      }
      return result;
    }
  }
  // Also the answer to an empty stream, as "record 1 at byte 0: no End Of File record".
  result.error = at(result.records.size(), offset) + "no End Of File record";
  return result;
}

// Returns the first error, or an empty text when the layout is sound. layout is reset at the start
// and filled along the way, so after an error it holds only part of the runs.
std::string describeLayout(const std::vector<ImageRecord>& records, StreamLayout& layout) {
  layout = {};
  // Keeps the subtraction below from wrapping. The last two places belong to the start and end
  // records, and all before them must be runs.
  if (records.size() < 3) {
    return "too few records";
  }
  const std::size_t runsEnd = records.size() - 2;
  for (std::size_t i = 0; i < runsEnd; ++i) {
    const ImageRecord& record = records[i];
    const std::string where = at(i, record.offset);
    if (record.type == record_type::kExtendedSegmentAddress) {
      if (record.address != 0) {
        return where + "address field of an Extended Segment Address record is not 0";
      }
      // A run without data shows only when the next one opens; the last run is checked after the
      // loop.
      if (!layout.runs.empty() && layout.runs.back().dataRecords == 0) {
        return where + "the run before holds no Data record";
      }
      layout.runs.push_back({.segment = word(record.data, 0)});
      continue;
    }
    if (record.type != record_type::kData) {
      return where + "type " + hexByte(record.type) + " where a run's record belongs";
    }
    if (layout.runs.empty()) {
      return where + "Data record before the first Extended Segment Address record";
    }
    RunLayout& run = layout.runs.back();
    // Only the last record of a run may be shorter than the maximum, so once a short one has been
    // read, another Data record needs a new segment record first.
    if (run.dataRecords > 0 && run.lastRecordLength != kMaxDataRecordLength) {
      return where + "follows a short Data record in the same run";
    }
    if (record.data.empty() || record.data.size() > kMaxDataRecordLength) {
      return where + "Data record of " + std::to_string(record.data.size()) + " bytes";
    }
    // The bytes gathered so far are the only address allowed, which rules out gaps and overlaps
    // and makes each run start at 0.
    if (record.address != run.dataBytes) {
      return where + "address " + std::to_string(record.address) + " where the run is at " +
             std::to_string(run.dataBytes);
    }
    run.dataBytes += static_cast<std::uint32_t>(record.data.size());
    run.dataRecords += 1;
    run.lastRecordLength = static_cast<std::uint8_t>(record.data.size());
  }
  if (layout.runs.empty() || layout.runs.back().dataRecords == 0) {
    return "the last run holds no Data record";
  }
  const ImageRecord& start = records[runsEnd];
  // readRawStream has already checked that this type carries 4 data bytes, so both words below can
  // be read.
  if (start.type != record_type::kStartSegmentAddress || start.address != 0) {
    return at(runsEnd, start.offset) + "is not a Start Segment Address record";
  }
  layout.startCs = word(start.data, 0);
  layout.startIp = word(start.data, 2);
  const ImageRecord& end = records.back();
  if (end.type != record_type::kEndOfFile || end.address != 0) {
    return at(records.size() - 1, end.offset) + "is not the End Of File record 00 0000 01 FF";
  }
  return {};
}

// Leaves the parser's error aside: bytes is the size of the whole stream, while the other figures
// cover only the records before the first error.
ImageFacts imageFacts(std::span<const std::uint8_t> stream) {
  ImageFacts facts;
  facts.bytes = stream.size();
  const RawReadResult read = readRawStream(stream);
  for (const ImageRecord& record : read.records) {
    ++facts.records;
    if (record.type == record_type::kExtendedSegmentAddress) {
      facts.runs.push_back({.segment = word(record.data, 0)});
    } else if (record.type == record_type::kData) {
      ++facts.dataRecords;
      facts.dataBytes += record.data.size();
      // Data ahead of any segment record counts in the totals but belongs to no run; without this
      // test back() would be called on an empty list.
      if (!facts.runs.empty()) {
        facts.runs.back().dataBytes += static_cast<std::uint32_t>(record.data.size());
        facts.runs.back().dataRecords += 1;
      }
    } else if (record.type == record_type::kStartSegmentAddress) {
      facts.hasStart = true;
      facts.startCs = word(record.data, 0);
      facts.startIp = word(record.data, 2);
    }
  }
  return facts;
}

}  // namespace kpz::firmware
