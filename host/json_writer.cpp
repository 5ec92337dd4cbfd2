/*
 * Builds indented JSON by appending to one string, text_. Keys, values and opening brackets first
 * pass through beforeValue, which settles the comma and line break from two pieces of state: a
 * stack with one flag per open container, and a flag for a key still waiting for its value. Each
 * begin call needs its matching end call, and inside an object key() must come before each value.
 */
#include "host/json_writer.h"

#include <cmath>
#include <cstdio>

namespace kpz::host {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char byte : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
    // control characters below 0x20.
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

void JsonWriter::newLine() {
  text_ += '\n';
  text_.append(2 * hasMember_.size(), ' ');
}

void JsonWriter::beforeValue() {
  // A value after its key stays on the key's line; key() has already written the comma and
  // indentation for the pair.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMember_.empty()) {
    if (hasMember_.back()) {
      text_ += ',';
    }
    hasMember_.back() = true;
    newLine();
  }
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  text_ += jsonString(name);
  text_ += ": ";
  afterKey_ = true;
}

void JsonWriter::beginObject() {
  // This must precede the push, so that the comma and the flag belong to the enclosing container,
  // not the new one.
  beforeValue();
  text_ += '{';
  hasMember_.push_back(false);
}

void JsonWriter::beginArray() {
  beforeValue();
  text_ += '[';
  hasMember_.push_back(false);
}

void JsonWriter::endObject() {
  const bool any = hasMember_.back();
  // Popped before newLine, so the bracket is indented one level less than the members; an empty
  // object stays "{}".
  hasMember_.pop_back();
  if (any) {
    newLine();
  }
  text_ += '}';
}

void JsonWriter::endArray() {
  const bool any = hasMember_.back();
  hasMember_.pop_back();
  if (any) {
    newLine();
  }
  text_ += ']';
}

void JsonWriter::value(std::string_view text) {
  beforeValue();
  text_ += jsonString(text);
}

void JsonWriter::value(std::int64_t number) {
  beforeValue();
  text_ += std::to_string(number);
}

void JsonWriter::value(std::uint64_t number) {
  beforeValue();
  text_ += std::to_string(number);
}

void JsonWriter::value(double number, int decimals) {
  if (!std::isfinite(number)) {
    // null() calls beforeValue itself, so calling it here too would separate the value from its
    // key.
    null();  // JSON has no infinities
    return;
  }
  beforeValue();
  char formatted[64];
  std::snprintf(formatted, sizeof formatted, "%.*f", decimals, number);
  text_ += formatted;
}

void JsonWriter::value(bool flag) {
  beforeValue();
  text_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  text_ += "null";
}

}  // namespace kpz::host
