// Intel HEX text files turned into the raw record streams the program sends,
// checked against what the modem's boot firmware and loader read: one record
// a line starting with ':', hexadecimal digits in either case, CR LF or LF
// line ends, sound checksums, record types 00 to 03 only; runs of Data records
// each opened by an Extended Segment Address record and running on from
// offset 0 without gap or overlap, none past offset FFFF; then one Start
// Segment Address record and the End Of File record, last. Every refusal names
// the file and the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpz::firmware {

// How big the raw stream of one image may be.
struct StreamLimits {
  std::string_view image;  // "loader" or "modem code", for messages
  std::size_t minBytes = 5;
  std::size_t maxBytes = SIZE_MAX;
};

// The loader is one block with a 16-bit length; the modem code is six chunks
// of 1 to 65,535 bytes each.
inline constexpr StreamLimits kLoaderLimits{"loader", 5, 65535};
inline constexpr StreamLimits kModemCodeLimits{"modem code", 6, 6 * 65535};

struct HexReadResult {
  std::vector<std::uint8_t> stream{};  // the records in raw form
  std::string error{};                 // "FILE:LINE: what is wrong", empty when sound
  bool unreadable = false;             // the file is missing or cannot be read ("FILE: why")
};

// Converts Intel HEX text. fileName is used in messages only.
HexReadResult readHexText(std::string_view text, std::string_view fileName,
                          const StreamLimits& limits);

// Reads and converts a file; a file that cannot be read is an error too.
HexReadResult readHexFile(const std::string& path, const StreamLimits& limits);

// The Intel HEX text of a raw stream: ':', upper-case digits, one record a line.
std::string hexTextOf(const std::vector<std::uint8_t>& stream);

}  // namespace kpz::firmware
