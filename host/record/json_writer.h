// A small writer of JSON text (RFC 8259), laid out two blanks an indent, for
// the run's summary. Members are written in the order they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kpz::host {

class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member of the object being written.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::int64_t number);
  void value(std::uint64_t number);
  void value(int number) { value(static_cast<std::int64_t>(number)); }
  void value(unsigned number) { value(static_cast<std::uint64_t>(number)); }
  // A number with `decimals` digits after the point.
  void value(double number, int decimals);
  void value(bool flag);
  void null();

  // A member of the object being written: its name, then its value (null
  // for an empty optional).
  template <typename Value>
  void member(std::string_view name, const Value& item) {
    key(name);
    value(item);
  }
  template <typename Value>
  void member(std::string_view name, const std::optional<Value>& item) {
    key(name);
    if (item) {
      value(*item);
    } else {
      null();
    }
  }
  void member(std::string_view name, std::optional<double> number, int decimals) {
    key(name);
    if (number) {
      value(*number, decimals);
    } else {
      null();
    }
  }

  // The text so far; whole once every object and array has ended.
  const std::string& text() const { return text_; }

 private:
  void beforeValue();
  void newLine();

  std::string text_;
  // For each object or array open: whether it has a member yet.
  std::vector<bool> hasMember_;
  bool afterKey_ = false;
};

}  // namespace kpz::host
