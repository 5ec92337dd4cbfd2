/*
 * Turns any bytes into a quoted JSON string in one pass from left to right. jsonString handles the
 * characters with an escape itself and asks sequenceLength about the rest; the length decides
 * whether one byte is copied, a longer sequence is copied whole, or a single byte is replaced.
 */
#include "trace/json_text.h"

#include <cstddef>
#include <cstdio>

namespace kpz::trace {
namespace {

// The defaults are the full range of a continuation byte; callers narrow it for the second byte
// after certain leads.
bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence that starts text[at] (RFC
// 3629: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  // A position past the end reads as 0, which is no continuation byte, so a sequence cut off by
  // the end of the text fails without a length check of its own.
  const auto byte = [&](std::size_t i) -> unsigned char {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  // C0 and C1 could start only overlong forms, and 80 to BF continue a character; neither is
  // accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continuation(byte(1)) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0 a second byte below A0 would be overlong, and after ED one above 9F would be a
    // surrogate.
    const unsigned char low = lead == 0xE0 ? 0xA0U : 0x80U;
    const unsigned char high = lead == 0xED ? 0x9FU : 0xBFU;
    return continuation(byte(1), low, high) && continuation(byte(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90U : 0x80U;
    const unsigned char high = lead == 0xF4 ? 0x8FU : 0xBFU;
    return continuation(byte(1), low, high) && continuation(byte(2)) && continuation(byte(3)) ? 4
                                                                                              : 0;
  }
  return 0;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    // Where char is signed, a byte above 7F would be negative and pass for a control character
    // without this cast.
    const auto character = static_cast<unsigned char>(text[at]);
    switch (character) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (character < 0x20 || character == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned{character});
          out += escaped;
        } else if (const std::size_t length = sequenceLength(text, at); length > 1) {
          out += text.substr(at, length);  // UTF-8 passes as it is
          // The whole sequence is stepped over here, so the continue skips the single step at the
          // loop's end.
          at += length;
          continue;
        } else if (length == 1) {
          out += text[at];
        } else {
          // One byte is consumed, so reading resumes at the next: E2 82 41 gives two marks and
          // then "A".
          out += "\\ufffd";  // a byte that is no part of a UTF-8 character
        }
    }
    ++at;
  }
  return out + "\"";
}

}  // namespace kpz::trace
