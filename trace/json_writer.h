// The one writer of JSON text (RFC 8259) for both tools: kpz's run summary and
// kpz-trace's summary. Laid out two blanks an indent, a member or element a
// line; an object or array begun on one line keeps its members on that line
// ({"tx": 1, "rx": 2}). Members are written in the order they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kpz::trace {

class JsonWriter {
 public:
  enum class Layout {
    kLines,    // each member or element on a line of its own
    kOneLine,  // all on the line it begins on
  };
  void beginObject(Layout layout = Layout::kLines);
  void endObject();
  void beginArray(Layout layout = Layout::kLines);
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
  // A number already written as JSON text (a plain decimal).
  void number(std::string_view text);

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
  struct Open {
    bool hasMember = false;
    bool oneLine = false;
  };
  void begin(char bracket, Layout layout);
  void end(char bracket);
  void beforeValue();
  void newLine();

  std::string text_;
  // Each object or array open, the innermost last.
  std::vector<Open> open_;
  bool afterKey_ = false;
};

}  // namespace kpz::trace
