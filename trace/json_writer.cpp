/*
 * Builds the text by appending alone; nothing written is changed later. Keys, values and opening
 * brackets all pass through beforeValue, which sets the comma and the line break or blank from the
 * innermost entry of open_. The caller keeps begins and ends balanced and gives a key before each
 * value in an object.
 */
#include "trace/json_writer.h"

#include <cmath>
#include <cstdio>

#include "trace/json_text.h"

namespace kpz::trace {

void JsonWriter::newLine() {
  text_ += '\n';
  text_.append(2 * open_.size(), ' ');
}

void JsonWriter::beforeValue() {
  // The separator was placed ahead of the key, so its value follows on the same line and only uses
  // up the flag.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!open_.empty()) {
    Open& inner = open_.back();
    if (inner.hasMember) {
      text_ += ',';
    }
    if (inner.oneLine) {
      if (inner.hasMember) {
        text_ += ' ';
      }
    } else {
      newLine();
    }
    inner.hasMember = true;
  }
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  text_ += jsonString(name);
  text_ += ": ";
  afterKey_ = true;
}

void JsonWriter::begin(char bracket, Layout layout) {
  // Runs before the push, since the separator belongs to the object or array around the new one.
  beforeValue();
  text_ += bracket;
  // Whatever an object on one line holds stays on that line.
  const bool oneLine = layout == Layout::kOneLine || (!open_.empty() && open_.back().oneLine);
  open_.push_back({false, oneLine});
}

void JsonWriter::end(char bracket) {
  // Something must be open here: back() of an empty vector is undefined.
  const Open inner = open_.back();
  open_.pop_back();
  // The entry is already popped, so the bracket is indented like the line that opened it. An empty
  // one closes at once, as {} or [].
  if (inner.hasMember && !inner.oneLine) {
    newLine();
  }
  text_ += bracket;
}

void JsonWriter::beginObject(Layout layout) {
  begin('{', layout);
}

void JsonWriter::beginArray(Layout layout) {
  begin('[', layout);
}

void JsonWriter::endObject() {
  end('}');
}

void JsonWriter::endArray() {
  end(']');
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
  // NaN becomes null too. This comes before beforeValue, as null() calls it itself and a second
  // call would add a second separator.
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

// The text goes in unquoted and as it stands, so it must already be a valid JSON number.
void JsonWriter::number(std::string_view text) {
  beforeValue();
  text_ += text;
}

}  // namespace kpz::trace
