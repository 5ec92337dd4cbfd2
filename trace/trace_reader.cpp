#include "trace/trace_reader.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "wire/contract.h"

namespace kpz::trace {

namespace {

constexpr int kMaxDecimals = 9;         // a time stamp's fraction, read to the nanosecond
constexpr int kMaxSecondsDigits = 9;    // whole seconds: over 31 years of trace
constexpr int kMaxRateDigits = 9;       // bits per second
constexpr std::size_t kShownText = 40;  // characters of a bad field quoted in an error

// What a fraction of N decimal digits, read as a whole number, is multiplied
// by to give nanoseconds: a multiplication per time stamp instead of a
// division per digit.
constexpr std::array<Nanoseconds, kMaxDecimals + 1> kFractionScale = [] {
  std::array<Nanoseconds, kMaxDecimals + 1> scale{};
  Nanoseconds value = kSecond;
  for (Nanoseconds& entry : scale) {
    entry = value;
    value /= 10;
  }
  return scale;
}();

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Each byte's value as a hexadecimal digit, -1 for none: looked up, since
// digits and letters come in no order a branch could foresee.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) {
    values[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
  }
  for (int i = 0; i < 6; ++i) {
    values[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
    values[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
  }
  return values;
}();

int hexValue(char c) {
  return kHexValues[static_cast<unsigned char>(c)];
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
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t digitsFrom = at;
    while (at < text.size() && isDigit(text[at])) {
      if (at - digitsFrom == kMaxDecimals) {
        return std::nullopt;
      }
      fraction = fraction * 10 + (text[at] - '0');
      ++at;
    }
    if (at == digitsFrom) {
      return std::nullopt;
    }
    fraction *= kFractionScale[static_cast<std::size_t>(at - digitsFrom)];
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

// A frame line as the programs write it ("12.345678 tx A5 57600", one blank
// between the fields), read in one scan; false for anything else, which the
// field by field reader then reads or names the fault of.
bool readPlainFrame(std::string_view line, Frame& frame) {
  const char* at = line.data();
  const char* const end = at + line.size();
  Nanoseconds whole = 0;
  const char* digitsFrom = at;
  while (at < end && isDigit(*at)) {
    whole = whole * 10 + (*at++ - '0');
  }
  if (at == digitsFrom || at - digitsFrom > kMaxSecondsDigits || at == end || *at != '.') {
    return false;
  }
  digitsFrom = ++at;
  Nanoseconds fraction = 0;
  while (at < end && isDigit(*at) && at - digitsFrom < kMaxDecimals) {
    fraction = fraction * 10 + (*at++ - '0');
  }
  fraction *= kFractionScale[static_cast<std::size_t>(at - digitsFrom)];
  // A blank, the direction, a blank: seven more bytes at least.
  if (at == digitsFrom || end - at < 7 || at[0] != ' ' || at[2] != 'x' || at[3] != ' ') {
    return false;
  }
  if (at[1] == 't') {
    frame.direction = Direction::kTx;
  } else if (at[1] == 'r') {
    frame.direction = Direction::kRx;
  } else {
    return false;
  }
  at += 4;
  const int high = hexValue(at[0]);
  const int low = hexValue(at[1]);
  if (high < 0 || low < 0 || at[2] != ' ') {
    return false;
  }
  at += 3;
  std::uint32_t bitsPerSecond = 0;
  digitsFrom = at;
  while (at < end && isDigit(*at)) {
    bitsPerSecond = bitsPerSecond * 10 + static_cast<std::uint32_t>(*at++ - '0');
  }
  if (at != end || at == digitsFrom || at - digitsFrom > kMaxRateDigits || bitsPerSecond == 0) {
    return false;
  }
  frame.end = whole * kSecond + fraction;
  frame.byte = static_cast<std::uint8_t>(high * 16 + low);
  frame.bitsPerSecond = bitsPerSecond;
  return true;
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

namespace {

constexpr Nanoseconds durationAt(std::uint32_t bitsPerSecond) {
  const auto bits = static_cast<Nanoseconds>(wire::kFrameBits) * kSecond;
  return (bits + bitsPerSecond / 2) / bitsPerSecond;
}

struct RateDuration {
  std::uint32_t bitsPerSecond;
  Nanoseconds duration;
};

// The rates the line runs at almost always, worked out once: the analysis asks
// for a frame's start several times a frame, and a 64-bit division each time
// was a large share of its cost.
constexpr std::array<RateDuration, 6> kCommonRates = {{
    {115200, durationAt(115200)},
    {57600, durationAt(57600)},
    {38400, durationAt(38400)},
    {19200, durationAt(19200)},
    {9600, durationAt(9600)},
    {2400, durationAt(2400)},
}};

}  // namespace

Nanoseconds frameDuration(std::uint32_t bitsPerSecond) {
  for (const RateDuration& rate : kCommonRates) {
    if (rate.bitsPerSecond == bitsPerSecond) {
      return rate.duration;
    }
  }
  return durationAt(bitsPerSecond);
}

void TraceParser::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      if (partial_.size() + bytes.size() > kLongestLine) {
        tooLong();
      }
      partial_.append(bytes);
      return;
    }
    if (partial_.empty()) {
      take(bytes.substr(0, newline));
    } else {
      partial_.append(bytes.substr(0, newline));
      take(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(newline + 1);
  }
}

void TraceParser::finish() {
  if (!partial_.empty()) {
    take(partial_);
    partial_.clear();
  }
}

void TraceParser::tooLong() const {
  throw TraceError(name_, lines_ + 1,
                   "a line longer than " + std::to_string(kLongestLine) + " bytes: not a trace");
}

void TraceParser::take(std::string_view line) {
  if (line.size() > kLongestLine) {
    tooLong();
  }
  ++lines_;
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.empty()) {
    return;
  }
  if (line[0] == '#') {
    sink_.comment(parseComment(line, lines_, frames_));
  } else {
    Frame frame;
    frame.line = lines_;
    if (!readPlainFrame(line, frame)) {
      frame = parseFrame(line, name_, lines_);
    }
    sink_.frame(frame);
    ++frames_;
  }
}

namespace {

// Keeps the whole trace.
class WholeTrace : public TraceSink {
 public:
  explicit WholeTrace(TraceFile& trace) : trace_(trace) {}
  void frame(const Frame& frame) override { trace_.frames.push_back(frame); }
  void comment(Comment comment) override { trace_.comments.push_back(std::move(comment)); }

 private:
  TraceFile& trace_;
};

// About 20 characters a frame line: room made before the frames come saves the
// vector's regrowth, and pages never written take no memory.
constexpr std::size_t kBytesPerFrameLine = 20;

}  // namespace

std::size_t regularFileBytes(std::FILE* file) {
  struct stat status {};
  if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    return 0;
  }
  return static_cast<std::size_t>(status.st_size);
}

TraceFile parseTrace(std::string_view text, const std::string& name) {
  TraceFile trace;
  trace.frames.reserve(text.size() / kBytesPerFrameLine);
  WholeTrace sink(trace);
  TraceParser parser(name, sink);
  parser.feed(text);
  parser.finish();
  return trace;
}

bool opensSession(const Comment& comment) {
  const std::string_view body = comment.body();
  return body.starts_with("session ") && body.ends_with(": modem powered on");
}

void SessionSplitter::comment(Comment comment) {
  if (opensSession(comment) &&
      !(sessions_ == 0 && current_.frames.empty() && current_.comments.empty())) {
    done_(sessions_++, std::move(current_));
    current_ = {};
  }
  comment.nextFrame = current_.frames.size();
  current_.comments.push_back(std::move(comment));
}

void SessionSplitter::finish() {
  done_(sessions_++, std::move(current_));
  current_ = {};
}

void SessionSplitter::expectBytes(std::size_t bytes) {
  // A stream of unknown size gets room for a whole download's frames: its
  // vector then need not grow (a copy that would hold the frames twice), and
  // the room a short trace leaves unused is never written, so takes no memory.
  constexpr std::size_t kFramesOfADownload = std::size_t{1} << 19;
  current_.frames.reserve(bytes != 0 ? bytes / kBytesPerFrameLine : kFramesOfADownload);
}

std::vector<TraceFile> splitSessions(const TraceFile& trace) {
  std::vector<TraceFile> sessions;
  SessionSplitter splitter(
      [&sessions](std::size_t, TraceFile&& session) { sessions.push_back(std::move(session)); });
  std::size_t frame = 0;
  for (const Comment& comment : trace.comments) {
    for (; frame < comment.nextFrame; ++frame) {
      splitter.frame(trace.frames[frame]);
    }
    splitter.comment(comment);
  }
  for (; frame < trace.frames.size(); ++frame) {
    splitter.frame(trace.frames[frame]);
  }
  splitter.finish();
  return sessions;
}

void readTrace(std::FILE* file, const std::string& name, TraceSink& sink) {
  TraceParser parser(name, sink);
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    parser.feed(std::string_view(buffer, got));
  }
  if (std::ferror(file) != 0) {
    throw TraceError(name, 0, std::string("cannot read: ") + std::strerror(errno));
  }
  parser.finish();
}

TraceFile readTrace(std::FILE* file, const std::string& name) {
  TraceFile trace;
  trace.frames.reserve(regularFileBytes(file) / kBytesPerFrameLine);
  WholeTrace sink(trace);
  readTrace(file, name, sink);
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
