#include "trace/trace_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "wire/contract.h"

namespace kpz::trace {

namespace {

constexpr int kMaxDecimals = 9;         // a time stamp's fraction, read to the nanosecond
constexpr int kMaxSecondsDigits = 9;    // whole seconds: over 31 years of trace
constexpr int kMaxRateDigits = 9;       // bits per second
constexpr std::size_t kShownText = 40;  // characters of a bad field quoted in an error

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads one line's fields in turn; every failure names what was expected.
class LineParser {
 public:
  LineParser(std::string_view line, const std::string& name, std::uint32_t number)
      : line_(line), name_(name), number_(number) {}

  // The next field, after any blanks before it.
  std::string_view field() {
    while (at_ < line_.size() && isBlank(line_[at_])) {
      ++at_;
    }
    const std::size_t start = at_;
    while (at_ < line_.size() && !isBlank(line_[at_])) {
      ++at_;
    }
    return line_.substr(start, at_ - start);
  }

  bool atEnd() {
    while (at_ < line_.size() && isBlank(line_[at_])) {
      ++at_;
    }
    return at_ == line_.size();
  }

  [[noreturn]] void fail(const std::string& expected, std::string_view found) const {
    std::string shown(found.substr(0, kShownText));
    throw TraceError(name_, number_,
                     "expected " + expected +
                         (found.empty() ? ", found the line's end" : ", found \"" + shown + "\""));
  }

 private:
  std::string_view line_;
  const std::string& name_;
  std::uint32_t number_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Nanoseconds> parseSeconds(std::string_view text) {
  std::size_t at = 0;
  Nanoseconds whole = 0;
  while (at < text.size() && isDigit(text[at])) {
    if (at == kMaxSecondsDigits) {
      return std::nullopt;
    }
    whole = whole * 10 + (text[at] - '0');
    ++at;
  }
  if (at == 0) {
    return std::nullopt;
  }
  Nanoseconds fraction = 0;
  Nanoseconds scale = kSecond;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t digitsFrom = at;
    while (at < text.size() && isDigit(text[at])) {
      if (at - digitsFrom == kMaxDecimals) {
        return std::nullopt;
      }
      scale /= 10;
      fraction += (text[at] - '0') * scale;
      ++at;
    }
    if (at == digitsFrom) {
      return std::nullopt;
    }
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  return whole * kSecond + fraction;
}

namespace {

Frame parseFrame(std::string_view line, const std::string& name, std::uint32_t number) {
  LineParser fields(line, name, number);
  Frame frame;
  frame.line = number;

  const std::string_view seconds = fields.field();
  const std::optional<Nanoseconds> end = parseSeconds(seconds);
  if (!end) {
    fields.fail("a time in seconds such as 12.345678", seconds);
  }
  frame.end = *end;

  const std::string_view direction = fields.field();
  if (direction == "tx") {
    frame.direction = Direction::kTx;
  } else if (direction == "rx") {
    frame.direction = Direction::kRx;
  } else {
    fields.fail("the direction tx or rx", direction);
  }

  const std::string_view byte = fields.field();
  const int high = byte.empty() ? -1 : hexValue(byte[0]);
  const int low = byte.size() == 2 ? hexValue(byte[1]) : 0;
  if (byte.empty() || byte.size() > 2 || high < 0 || low < 0) {
    fields.fail("a byte in hexadecimal such as 4B", byte);
  }
  frame.byte = static_cast<std::uint8_t>(byte.size() == 2 ? high * 16 + low : high);

  const std::string_view rate = fields.field();
  std::uint32_t bitsPerSecond = 0;
  bool digits = !rate.empty() && rate.size() <= kMaxRateDigits;
  for (const char c : rate) {
    digits = digits && isDigit(c);
    bitsPerSecond = bitsPerSecond * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!digits || bitsPerSecond == 0) {
    fields.fail("a bit rate in bits per second such as 57600", rate);
  }
  frame.bitsPerSecond = bitsPerSecond;

  if (!fields.atEnd()) {
    fields.fail("the line's end after the bit rate", fields.field());
  }
  return frame;
}

Comment parseComment(std::string_view line, std::uint32_t number, std::size_t nextFrame) {
  Comment comment;
  comment.line = number;
  comment.nextFrame = nextFrame;
  std::string_view text = line.substr(1);
  if (!text.empty() && text[0] == ' ') {
    text.remove_prefix(1);
  }
  comment.text = std::string(text);
  const std::size_t blank = text.find(' ');
  if (const auto time = parseSeconds(text.substr(0, blank))) {
    comment.time = time;
    comment.bodyAt = blank == std::string_view::npos ? text.size() : blank + 1;
  }
  return comment;
}

// "where:line: message", or "where: message" for line 0. Appended piece by
// piece: GCC 12 at -O3 takes `":" + std::to_string(line)`, an insert at the
// front of a temporary, for an overlapping copy (a false -Wrestrict).
std::string located(const std::string& where, std::uint32_t line, const std::string& message) {
  std::string text = where;
  if (line != 0) {
    text += ':';
    text += std::to_string(line);
  }
  text += ": ";
  text += message;
  return text;
}

}  // namespace

TraceError::TraceError(const std::string& where, std::uint32_t line, const std::string& message)
    : std::runtime_error(located(where, line, message)), line_(line) {}

Nanoseconds frameDuration(std::uint32_t bitsPerSecond) {
  const auto bits = static_cast<Nanoseconds>(wire::kFrameBits) * kSecond;
  return (bits + bitsPerSecond / 2) / bitsPerSecond;
}

namespace {

// Parses the lines of `text` into `trace`, numbering them on from `number`,
// and returns where the unfinished last line starts; with `whole`, the text
// ends the trace and its last line counts however it ends.
std::size_t parseLines(std::string_view text, const std::string& name, TraceFile& trace,
                       std::uint32_t& number, bool whole) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos && !whole) {
      return at;
    }
    ++number;
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(at, next - at);
    at = next;
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      continue;
    }
    if (line[0] == '#') {
      trace.comments.push_back(parseComment(line, number, trace.frames.size()));
    } else {
      trace.frames.push_back(parseFrame(line, name, number));
    }
  }
  return at;
}

}  // namespace

TraceFile parseTrace(std::string_view text, const std::string& name) {
  TraceFile trace;
  // About 20 characters a frame line: reserving saves the vector's regrowth.
  trace.frames.reserve(text.size() / 20);
  std::uint32_t number = 0;
  parseLines(text, name, trace, number, true);
  trace.frames.shrink_to_fit();
  return trace;
}

std::vector<TraceFile> splitSessions(const TraceFile& trace) {
  std::vector<TraceFile> sessions(1);
  std::size_t firstFrame = 0;  // of the current session, in the whole trace
  std::size_t frame = 0;
  auto takeFramesUpTo = [&](std::size_t end) {
    for (; frame < end; ++frame) {
      sessions.back().frames.push_back(trace.frames[frame]);
    }
  };
  for (const Comment& comment : trace.comments) {
    const std::string_view body = comment.body();
    const bool opensSession = body.starts_with("session ") && body.ends_with(": modem powered on");
    takeFramesUpTo(comment.nextFrame);
    if (opensSession && !(sessions.size() == 1 && sessions.back().frames.empty() &&
                          sessions.back().comments.empty())) {
      sessions.emplace_back();
      firstFrame = frame;
    }
    Comment kept = comment;
    kept.nextFrame -= firstFrame;
    sessions.back().comments.push_back(std::move(kept));
  }
  takeFramesUpTo(trace.frames.size());
  return sessions;
}

TraceFile readTrace(std::FILE* file, const std::string& name) {
  // Each line is parsed as it comes, so that what is no trace (a device that
  // never ends, random bytes) is told at its first line that is no frame or
  // comment, and only the frames and comments are kept.
  TraceFile trace;
  std::uint32_t number = 0;
  std::string pending;  // the unfinished last line read so far
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    pending.append(buffer, got);
    pending.erase(0, parseLines(pending, name, trace, number, false));
    if (pending.size() > kLongestLine) {
      throw TraceError(
          name, number + 1,
          "a line longer than " + std::to_string(kLongestLine) + " bytes: not a trace");
    }
  }
  if (std::ferror(file) != 0) {
    throw TraceError(name, 0, std::string("cannot read: ") + std::strerror(errno));
  }
  parseLines(pending, name, trace, number, true);
  trace.frames.shrink_to_fit();
  return trace;
}

TraceFile readTrace(const std::filesystem::path& path) {
  const std::string name = path.string();
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    throw TraceError(name, 0, std::string("cannot open: ") + std::strerror(errno));
  }
  return readTrace(file.get(), name);
}

}  // namespace kpz::trace
