/*
 * Converts between Intel HEX text and a raw stream, which is the records' bytes laid end to end
 * (length, two address bytes, type, data, checksum) without colons or line ends. readHexFile loads
 * the text and hands it to readHexText, which adds a record to the stream only once its length,
 * type, checksum and address range hold. hexTextOf goes the other way, finding each next record
 * from the length byte of the one before.
 */
#include "tools/hex_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/image_records.h"

namespace kpz::tools {
namespace {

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

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\x1A") == std::string_view::npos;
}

}  // namespace

HexReadResult readHexText(std::string_view text, std::string_view fileName,
                          const StreamLimits& limits) {
  HexReadResult result;
  std::size_t lineNumber = 0;
  std::size_t endRecordLine = 0;  // 0 until the End Of File record is read
  // lineNumber is captured by reference, so the message names the line current at the call; the
  // checks after the loop change it first. Clearing the stream keeps a partial image from reaching
  // the caller.
  auto fail = [&](const std::string& message) {
    result.stream.clear();
    result.error = std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + message;
    return result;
  };

  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t newline = text.find('\n', position);
    std::string_view line = text.substr(
        position, newline == std::string_view::npos ? std::string_view::npos : newline - position);
    position = newline == std::string_view::npos ? text.size() : newline + 1;
    ++lineNumber;

    // Blank lines, trailing blanks and a DOS end-of-file mark are what editors
    // and old tools leave behind; they carry no record.
    if (isBlank(line)) {
      continue;
    }
    // isBlank has ruled out lines made only of these characters, so at least one is left and
    // line.front() below is valid.
    line = line.substr(0, line.find_last_not_of(" \t\r\x1A") + 1);
    if (endRecordLine != 0) {
      return fail("data after the end record (line " + std::to_string(endRecordLine) + ")");
    }
    if (line.front() != ':') {
      return fail("a record starts with ':', not " + printable(line.front()));
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t column = 1; column < line.size(); column += 2) {
      const int high = hexDigit(line[column]);
      if (high < 0) {
        return fail("non-hex character " + printable(line[column]) + " in column " +
                    std::to_string(column + 1));
      }
      // Must come before the low digit is read: with an odd count, column + 1 is already past the
      // end of the line.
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
    // bytes[0] to bytes[3] are read below, so this check comes first; a lone ':' gets here with no
    // bytes at all.
    if (bytes.size() < kRecordOverhead) {
      return fail("bad length: a record has at least 5 bytes, this one " +
                  std::to_string(bytes.size()));
    }
    const std::size_t length = bytes[0];
    if (bytes.size() != kRecordOverhead + length) {
      return fail("bad length: the record says " + std::to_string(length) +
                  " data bytes, the line holds " + std::to_string(bytes.size() - kRecordOverhead));
    }
    const std::uint8_t type = bytes[3];
    if (type > record_type::kStartLinearAddress) {
      return fail("unknown record type " + hexByte(type));
    }
    // A negative result means the type fixes no length. Testing for it first also keeps the cast
    // from turning it into a huge size.
    if (const int required = requiredDataLength(type);
        required >= 0 && length != static_cast<std::size_t>(required)) {
      return fail("bad length: a type " + hexByte(type) + " record has " +
                  std::to_string(required) + " data bytes, this one " + std::to_string(length));
    }
    // The sum covers all bytes but the last. For 04 00 00 03 00 00 38 00 they add up to 0x3F, so
    // the checksum is 0x100 - 0x3F = 0xC1.
    const std::uint8_t expected = recordChecksum(std::span(bytes).first(bytes.size() - 1));
    if (bytes.back() != expected) {
      return fail("bad checksum " + hexByte(bytes.back()) + ", expected " + hexByte(expected));
    }
    const unsigned address = static_cast<unsigned>(bytes[1] << 8 | bytes[2]);
    // The end may equal 0x10000: 16 bytes at 0xFFF0 fill the segment exactly, while 16 at 0xFFF8
    // end at 0x10008 and are refused.
    if (type == record_type::kData && address + length > 0x10000u) {
      return fail("the data record runs past offset 0xFFFF of its segment");
    }
    result.stream.insert(result.stream.end(), bytes.begin(), bytes.end());
    if (result.stream.size() > limits.maxBytes) {
      return fail("the " + std::string(limits.image) + " image grows to " +
                  std::to_string(result.stream.size()) + " bytes here, more than the " +
                  std::to_string(limits.maxBytes) + " it may hold");
    }
    if (type == record_type::kEndOfFile) {
      endRecordLine = lineNumber;
    }
  }
  if (endRecordLine == 0) {
    // Empty text never enters the loop and leaves lineNumber at 0, but messages count lines from
    // 1.
    lineNumber = std::max<std::size_t>(lineNumber, 1);
    return fail("missing end record (type 01) at the end of the file");
  }
  if (result.stream.size() < limits.minBytes) {
    // Blank lines may follow the end record, so the message goes back to the record that closed
    // the image.
    lineNumber = endRecordLine;
    return fail("the " + std::string(limits.image) + " image is " +
                std::to_string(result.stream.size()) + " bytes, fewer than the " +
                std::to_string(limits.minBytes) + " it needs");
  }
  return result;
}

HexReadResult readHexFile(const std::string& path, const StreamLimits& limits) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return {.error = path + ": cannot open the file"};
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    return {.error = path + ": cannot read the file"};
  }
  return readHexText(text.str(), path, limits);
}

std::string hexTextOf(const std::vector<std::uint8_t>& stream) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    // A length byte of 0x10 gives 5 + 16 = 21 bytes, written as 42 digits. The minimum keeps a
    // stream cut off inside its last record from being read past its end; that line then comes out
    // short, and readHexText would refuse it.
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

}  // namespace kpz::tools
