/*
 * Builds JSON text by appending to one string, with a stack holding one flag per open object or
 * array. Each key and value passes through beforeValue(), which places commas, line breaks and
 * indents from that stack, so calls must come in document order and each begin needs its matching
 * end.
 */
#include "host/record/json_writer.h"

#include <cmath>
#include <cstdio>

#include "trace/json_text.h"

namespace kpz::host {

void JsonWriter::newLine() {
  text_ += '\n';
  text_.append(2 * hasMember_.size(), ' ');
}

void JsonWriter::beforeValue() {
  // A key has already placed the comma and the indent, so its value follows on the same line.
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
  text_ += trace::jsonString(name);
  text_ += ": ";
  afterKey_ = true;
}

void JsonWriter::beginObject() {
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
  // The level is popped before newLine() so that the bracket lines up with its parent; an empty
  // object stays "{}".
  const bool any = hasMember_.back();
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
  text_ += trace::jsonString(text);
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
