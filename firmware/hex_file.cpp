/*
 * Turns Intel HEX text into the raw bytes of its records, and raw bytes back into text.
 * readHexFile loads a file and passes its text to readHexText, which decodes one line at a time,
 * checks the record by itself, then asks StructureCheck whether it may come at this point, and
 * appends its bytes. The first refusal ends the reading with an error and an empty stream.
 * StructureCheck carries state from line to line, but the line of the start record is filled in by
 * readHexText. hexTextOf goes the other way and checks nothing.
 */
#include "firmware/hex_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "firmware/image_records.h"

namespace kpz::firmware {
namespace {

// Returns 0 to 15, so 'C' and 'c' both give 12, or -1 for any other character; callers must test
// for a negative value before shifting it.
int hexDigit(char character) {
  if (character >= '0' && character <= '9') {
    return character - '0';
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  return -1;
}

// Quotes printable ASCII and spells other bytes as numbers, so a stray carriage return reads "byte
// 0x0D". Going through unsigned char keeps bytes from 0x80 up from turning negative where char is
// signed.
std::string printable(char character) {
  const auto code = static_cast<unsigned char>(character);
  char text[16];
  if (code >= 0x20 && code < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", character);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02X", code);
  }
  return text;
}

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

std::string offsetText(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// Where a file's records have got to: what the boot firmware and the loader
// take is runs of Data records, each opened by an Extended Segment Address
// record and running on from offset 0 without gap or overlap, then one Start
// Segment Address record and the End Of File record.
struct StructureCheck {
  // Set by the first Extended Segment Address record and not cleared afterwards; a later one only
  // restarts the offset.
  bool inRun = false;
  // Wider than 16 bits because a full segment leaves it at 0x10000.
  std::uint32_t nextOffset = 0;  // where the run's next Data record must start
  std::size_t startLine = 0;     // of the Start Segment Address record, 0 until read

  // The refusal of a record of this type, address and data length; empty when it fits.
  std::string take(std::uint8_t type, unsigned address, std::size_t length) {
    switch (type) {
      case record_type::kExtendedSegmentAddress:
        if (startLine != 0) {
          return "an Extended Segment Address record after the Start Segment Address record "
                 "(line " +
                 std::to_string(startLine) + ")";
        }
        inRun = true;
        nextOffset = 0;
        return {};
      case record_type::kData:
        if (startLine != 0) {
          return "a Data record after the Start Segment Address record (line " +
                 std::to_string(startLine) + ")";
        }
        if (!inRun) {
          return "a Data record before the first Extended Segment Address record";
        }
        // Tested before the gap check, so 16 bytes at FFF8 are reported as passing the end of the
        // segment (FFF8 + 10 is 10008) and not as a gap. A record ending exactly at 10000 fits.
        if (address + length > 0x10000u) {
          return "the Data record runs past offset FFFF of its segment";
        }
        if (address != nextOffset) {
          const std::string at = "the Data record at offset " + offsetText(address);
          // With nothing in the run yet there is no earlier record to overlap or leave a gap
          // after, so the message speaks of the run's start instead.
          if (nextOffset == 0) {
            return at + " opens its run, which starts at offset 0000";
          }
          return at + (address > nextOffset ? " leaves a gap" : " overlaps the one before") +
                 ": the run is at offset " + offsetText(nextOffset);
        }
        // After 16 bytes at offset 0 this is 0x10, the one address the next Data record may have.
        nextOffset = address + static_cast<std::uint32_t>(length);
        return {};
      case record_type::kStartSegmentAddress:
        if (startLine != 0) {
          return "a second Start Segment Address record (the first is on line " +
                 std::to_string(startLine) + ")";
        }
        return {};
      case record_type::kEndOfFile:
        if (startLine == 0) {
          return "the End Of File record comes before any Start Segment Address record";
        }
        return {};
      default:
        return "unknown record type " + hexByte(type);
    }
  }
};

std::string typeRefusal(std::uint8_t type) {
  if (type == record_type::kExtendedLinearAddress) {
    return "record type 04 (Extended Linear Address) is not read by the modem: its runs are "
           "opened by Extended Segment Address records (02)";
  }
  if (type == record_type::kStartLinearAddress) {
    return "record type 05 (Start Linear Address) is not read by the modem: it takes a Start "
           "Segment Address record (03)";
  }
  return "unknown record type " + hexByte(type);
}

}  // namespace

HexReadResult readHexText(std::string_view text, std::string_view fileName,
                          const StreamLimits& limits) {
  HexReadResult result;
  std::size_t lineNumber = 0;
  std::size_t endRecordLine = 0;  // 0 until the End Of File record is read
  // Captures lineNumber by reference, so the message names the line being read at the time of the
  // call. Clearing the stream keeps the records taken so far from being used as an image.
  auto fail = [&](const std::string& message) {
    result.stream.clear();
    result.error = std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + message;
    return result;
  };
  // A DOS end-of-file mark closes the text; it is no part of it.
  while (!text.empty() && text.back() == '\x1A') {
    text.remove_suffix(1);
  }

  StructureCheck structure;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t newline = text.find('\n', position);
    std::string_view line = text.substr(
        position, newline == std::string_view::npos ? std::string_view::npos : newline - position);
    // A newline at the very end leaves position at text.size(), so the loop stops without seeing
    // an empty last line; a last record without a newline is read just the same.
    position = newline == std::string_view::npos ? text.size() : newline + 1;
    ++lineNumber;

    // Lines end in LF or CR LF.
    if (!line.empty() && line.back() == '\r') {
      // Takes off one CR only. In a line ending CR CR LF the other stays and is refused as a
      // non-hex character.
      line.remove_suffix(1);
    }
    // Stands before the empty-line check so that a blank line after the last record is reported as
    // following it.
    if (endRecordLine != 0) {
      return fail("nothing may follow the End Of File record (line " +
                  std::to_string(endRecordLine) + ")");
    }
    if (line.empty()) {
      return fail("an empty line: every line holds one record, starting with ':'");
    }
    if (line.front() != ':') {
      return fail("a record starts with ':', not " + printable(line.front()));
    }
    std::vector<std::uint8_t> bytes;
    // Column 0 is the colon. Messages count columns from 1, hence the + 1 for the first digit of a
    // pair and + 2 for the second.
    for (std::size_t column = 1; column < line.size(); column += 2) {
      const int high = hexDigit(line[column]);
      if (high < 0) {
        return fail("non-hex character " + printable(line[column]) + " in column " +
                    std::to_string(column + 1));
      }
      // Comes after the test of the first digit, so a trailing space is named as a non-hex
      // character and not counted as an odd digit.
      if (column + 1 == line.size()) {
        return fail("odd number of hex digits");
      }
      const int low = hexDigit(line[column + 1]);
      if (low < 0) {
        return fail("non-hex character " + printable(line[column + 1]) + " in column " +
                    std::to_string(column + 2));
      }
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    // Makes the fixed positions below readable: length, two address bytes, type, then the checksum
    // last. It also keeps the subtraction in the next message from wrapping.
    if (bytes.size() < kRecordOverhead) {
      return fail("bad length: a record has at least 5 bytes, this one " +
                  std::to_string(bytes.size()));
    }
    const std::size_t length = bytes[0];
    if (bytes.size() != kRecordOverhead + length) {
      return fail("bad length: the record says " + std::to_string(length) +
                  " data bytes, the line holds " + std::to_string(bytes.size() - kRecordOverhead));
    }
    const std::uint8_t expected = recordChecksum(std::span(bytes).first(bytes.size() - 1));
    if (bytes.back() != expected) {
      return fail("bad checksum " + hexByte(bytes.back()) + ", expected " + hexByte(expected));
    }
    const std::uint8_t type = bytes[3];
    if (type > record_type::kStartSegmentAddress) {
      return fail(typeRefusal(type));
    }
    // Data records have no fixed length and give -1, which skips this check.
    if (const int required = requiredDataLength(type);
        required >= 0 && length != static_cast<std::size_t>(required)) {
      return fail("bad length: a type " + hexByte(type) + " record has " +
                  std::to_string(required) + " data bytes, this one " + std::to_string(length));
    }
    const unsigned address = static_cast<unsigned>(bytes[1] << 8 | bytes[2]);
    if (const std::string refusal = structure.take(type, address, length); !refusal.empty()) {
      return fail(refusal);
    }
    // Appended before the size is tested, so the message gives the size with this record included
    // and names the line that crosses the limit.
    result.stream.insert(result.stream.end(), bytes.begin(), bytes.end());
    if (result.stream.size() > limits.maxBytes) {
      return fail("the " + std::string(limits.image) + " image grows to " +
                  std::to_string(result.stream.size()) + " bytes here, more than the " +
                  std::to_string(limits.maxBytes) + " it may hold");
    }
    // Recorded only after take has accepted the record; set earlier, the record would be refused
    // as a second one.
    if (type == record_type::kStartSegmentAddress) {
      structure.startLine = lineNumber;
    }
    if (type == record_type::kEndOfFile) {
      endRecordLine = lineNumber;
    }
  }
  if (endRecordLine == 0) {
    // Empty text has no lines, so the count is raised from 0 to 1 for the message.
    lineNumber = std::max<std::size_t>(lineNumber, 1);
    return fail("missing End Of File record at the end of the file");
  }
  if (result.stream.size() < limits.minBytes) {
    lineNumber = endRecordLine;
    return fail("the " + std::string(limits.image) + " image is " +
                std::to_string(result.stream.size()) + " bytes, fewer than the " +
                std::to_string(limits.minBytes) + " it needs");
  }
  return result;
}

HexReadResult readHexFile(const std::string& path, const StreamLimits& limits) {
  // Asked first because on POSIX systems opening a directory for reading can succeed. The
  // error_code overload reports trouble without throwing, and a path that does not exist goes on
  // to the open below.
  if (std::error_code error; std::filesystem::is_directory(path, error)) {
    return {.error = path + ": " + std::strerror(EISDIR), .unreadable = true};
  }
  // Binary mode hands CR and the 0x1A mark to readHexText as they are in the file on every
  // platform.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return {.error = path + ": " + std::strerror(errno), .unreadable = true};
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    return {.error = path + ": " + std::strerror(errno), .unreadable = true};
  }
  return readHexText(text.str(), path, limits);
}

std::string hexTextOf(const std::vector<std::uint8_t>& stream) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    // Each record's size comes from its own length byte. The minimum stops at the end of the
    // stream, so a record cut short gives a short line instead of a read past the end. The bytes
    // 00 00 00 01 FF become ":00000001FF".
    const std::size_t size =
        std::min(stream.size() - offset, kRecordOverhead + std::size_t{stream[offset]});
    text.push_back(':');
    for (std::size_t i = offset; i < offset + size; ++i) {
      text.push_back(kDigits[stream[i] >> 4]);
      text.push_back(kDigits[stream[i] & 0xFu]);
    }
    text.push_back('\n');
    offset += size;
  }
  return text;
}

}  // namespace kpz::firmware
