#include "trace/json_text.h"

#include <cstdio>

namespace kpz::trace {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char byte : text) {
    const auto character = static_cast<unsigned char>(byte);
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
        } else {
          out += byte;  // UTF-8 passes as it is
        }
    }
  }
  return out + "\"";
}

}  // namespace kpz::trace
