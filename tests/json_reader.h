// A strict reader of JSON text (RFC 8259) for the tests that check kpz's run
// summary: the whole text must be one value, with nothing but white space
// around it; anything else throws std::runtime_error saying where.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kpz::testing {

// One JSON value of any kind. Arrays and objects sit behind shared pointers because the variant is
// declared while this type is still incomplete; copies of a value therefore share their elements.
struct JsonValue {
  using Object = std::map<std::string, JsonValue>;
  using Array = std::vector<JsonValue>;
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      value;

  // Apart from this test, the accessors demand the right kind: std::get throws
  // std::bad_variant_access when the value holds another.
  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  bool boolean() const { return std::get<bool>(value); }
  double number() const { return std::get<double>(value); }
  const std::string& string() const { return std::get<std::string>(value); }
  const Array& array() const { return *std::get<std::shared_ptr<Array>>(value); }
  const Object& object() const { return *std::get<std::shared_ptr<Object>>(value); }
  bool has(const std::string& key) const { return object().count(key) != 0; }
  // A member of an object; throws when there is none.
  const JsonValue& operator[](const std::string& key) const {
    // Looked up with find, as the map's own operator[] would insert a missing member and cannot be
    // used on a const map.
    const auto found = object().find(key);
    if (found == object().end()) {
      throw std::runtime_error("no member " + key);
    }
    return found->second;
  }
  // An index past the end throws std::out_of_range.
  const JsonValue& operator[](std::size_t index) const { return array().at(index); }
};

// A recursive descent reader: readValue picks a method by the next character, and the object and
// array methods call it again for what they hold. All of them move the one position at_ forward,
// and the first error ends the reading by an exception.
class JsonReader {
 public:
  static JsonValue parse(std::string_view text) {
    JsonReader reader(text);
    JsonValue value = reader.readValue();
    reader.skipSpace();
    // For "1 2" the value ends at offset 1, the space is skipped, and the reading fails at offset
    // 2.
    if (reader.at_ != text.size()) {
      reader.fail("text after the value");
    }
    return value;
  }

 private:
  explicit JsonReader(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
  }
  // Just the four characters JSON counts as white space; std::isspace would also let in vertical
  // tabs and form feeds.
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  void expect(char character) {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != character) {
      fail(std::string("expected '") + character + "'");
    }
    ++at_;
  }
  // Moves on only when the whole word matches. Near the end substr returns a shorter piece, which
  // then compares unequal.
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) == word) {
      at_ += word.size();
      return true;
    }
    return false;
  }

  JsonValue readValue() {
    skipSpace();
    if (at_ >= text_.size()) {
      fail("expected a value");
    }
    const char next = text_[at_];
    if (next == '{') {
      return readObject();
    }
    if (next == '[') {
      return readArray();
    }
    if (next == '"') {
      return {readString()};
    }
    if (take("true")) {
      return {true};
    }
    if (take("false")) {
      return {false};
    }
    if (take("null")) {
      return {nullptr};
    }
    // Whatever is left must be a number; readNumber refuses a character that cannot belong to one.
    return {readNumber()};
  }

  JsonValue readObject() {
    expect('{');
    auto object = std::make_shared<JsonValue::Object>();
    skipSpace();
    // The empty object is settled before the loop, which demands a member on each pass; so a comma
    // right before the closing brace is an error.
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return {object};
    }
    while (true) {
      skipSpace();
      std::string key = readString();
      // Refused here because the assignment below would silently replace the earlier value.
      if (object->count(key) != 0) {
        fail("duplicate member " + key);
      }
      expect(':');
      (*object)[key] = readValue();
      skipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      expect('}');
      return {object};
    }
  }

  JsonValue readArray() {
    expect('[');
    auto array = std::make_shared<JsonValue::Array>();
    skipSpace();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return {array};
    }
    while (true) {
      // After a comma a value must follow: "[1,]" fails at offset 3, where readValue meets the
      // bracket.
      array->push_back(readValue());
      skipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      expect(']');
      return {array};
    }
  }

  std::string readString() {
    if (at_ >= text_.size() || text_[at_] != '"') {
      fail("expected a string");
    }
    ++at_;
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      // Unsigned, so that UTF-8 bytes from 80 hex up are not taken for control characters; they
      // are copied unchanged. The position has already moved, so an error names the offset after
      // the character.
      const auto character = static_cast<unsigned char>(text_[at_++]);
      if (character < 0x20) {
        fail("a control character in a string");
      }
      if (character != '\\') {
        out += static_cast<char>(character);
        continue;
      }
      if (at_ >= text_.size()) {
        fail("an escape at the end");
      }
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) {
            fail("a short \\u escape");
          }
          const unsigned point =
              static_cast<unsigned>(std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16));
          at_ += 4;
          if (point < 0x80) {
            out += static_cast<char>(point);
          } else {
            out += '?';  // enough for these tests: kpz escapes only control bytes
          }
          break;
        }
        default:
          fail("an unknown escape");
      }
    }
    // The loop stops at a closing quote or at the end of the text; only the quote may be stepped
    // over.
    if (at_ >= text_.size()) {
      fail("an unterminated string");
    }
    ++at_;
    return out;
  }

  double readNumber() {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
    }
    // Marks the place after the sign, so that a lone minus is refused below.
    const std::size_t digits = at_;
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) != 0 || text_[at_] == '.' ||
            text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-')) {
      ++at_;
    }
    if (at_ == digits) {
      fail("expected a value");
    }
    // For "-12.5e3" the scan takes all seven characters and the result is -12500. Being a double,
    // a whole number beyond 2^53 may be rounded.
    return std::stod(std::string(text_.substr(start, at_ - start)));
  }

  // Not owned: the caller's text must last until parse returns. The values hold copies and do not
  // depend on it.
  std::string_view text_;
  // Offset of the next unread character, at most the length of the text.
  std::size_t at_ = 0;
};

}  // namespace kpz::testing
