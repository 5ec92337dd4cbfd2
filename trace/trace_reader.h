// Reading a line trace back: the file that `--trace=FILE` of kpz and of
// kpz-modem writes, one text line per frame on the serial line,
//
//   SECONDS DIR HH BPS
//
// SECONDS since power-on when the frame's last bit ended (six decimals as
// written, up to nine read), DIR `tx` for a frame the PC sent and `rx` for one
// the far end sent, HH the byte in hexadecimal, BPS the sender's bit rate.
// Lines starting with `#` are comments; the machine and the modem stamp theirs
// with the time they were written ("# 0.001010 UART divisor 2, 57600 bps").
// Empty lines are skipped, and a carriage return before a line's end is taken
// as part of the line end.
//
// The reader takes a trace in pieces as they come, a line at a time, and hands
// on every frame and comment with its line number, so that what reads a trace
// can say where it saw something. A line that is neither a frame nor a
// comment is an error, named by its file and line; nothing is skipped
// silently. A line longer than any the programs write is an error as soon as
// it is seen, so that something that is no trace (a device that never ends a
// line) is told at once instead of being read to its end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/time.h"

namespace kpz::trace {

// A trace's time is the line's (wire/time.h).
using wire::kMicrosecond;
using wire::kMillisecond;
using wire::kSecond;
using wire::Nanoseconds;

enum class Direction : std::uint8_t {
  kTx,  // PC to modem: the PC's transmit wire
  kRx,  // modem to PC: the PC's receive wire
};

struct Frame {
  Nanoseconds end = 0;              // since power-on, when the frame's last bit ended
  std::uint32_t bitsPerSecond = 0;  // the sender's
  std::uint32_t line = 0;           // in the file, from 1
  std::uint8_t byte = 0;
  Direction direction = Direction::kTx;

  bool toModem() const { return direction == Direction::kTx; }
  double seconds() const { return static_cast<double>(end) / kSecond; }
};

struct Comment {
  std::string text;                 // after "#" and one blank
  std::optional<Nanoseconds> time;  // when the text starts with a time stamp
  std::size_t bodyAt = 0;           // where the text goes on after the stamp and its blank
  std::uint32_t line = 0;           // in the file, from 1
  std::size_t nextFrame = 0;        // index of the first frame after the comment

  // The text without its time stamp: "modem: verdict 20; ...".
  std::string_view body() const { return std::string_view(text).substr(bodyAt); }
};

struct TraceFile {
  std::vector<Frame> frames;
  std::vector<Comment> comments;
};

// A line that is neither a frame nor a comment, or a file that cannot be read.
class TraceError : public std::runtime_error {
 public:
  TraceError(const std::string& where, std::uint32_t line, const std::string& message);
  std::uint32_t line() const { return line_; }  // 0: the file as a whole

 private:
  std::uint32_t line_;
};

// "12.345678" (seconds, up to nine decimals) as nanoseconds; nullopt unless
// the whole text is such a number.
std::optional<Nanoseconds> parseSeconds(std::string_view text);

// The longest line a reader takes (bytes, without its line end): far more than
// a frame or any comment the programs write, a device path included.
inline constexpr std::size_t kLongestLine = 8192;

// Where the frames and comments of a trace go as they are read, in file order.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void frame(const Frame& frame) = 0;
  // Its `nextFrame` counts the frames of the whole trace before it.
  virtual void comment(Comment comment) = 0;
};

// Reads a trace fed in pieces of any size, each line as soon as it ends;
// `name` names the trace in errors. Throws TraceError.
class TraceParser {
 public:
  TraceParser(std::string name, TraceSink& sink) : name_(std::move(name)), sink_(sink) {}

  void feed(std::string_view bytes);
  // The trace's end: its last line, if no line end follows it.
  void finish();

 private:
  void take(std::string_view line);
  [[noreturn]] void tooLong() const;

  std::string name_;
  TraceSink& sink_;
  std::string partial_;  // a line not yet ended, at most kLongestLine bytes
  std::uint32_t lines_ = 0;
  std::size_t frames_ = 0;
};

// Parses a whole trace; `name` names it in errors. Throws TraceError.
TraceFile parseTrace(std::string_view text, const std::string& name = "trace");
// Reads and parses the file at `path`. Throws TraceError.
TraceFile readTrace(const std::filesystem::path& path);
// Reads and parses an open stream (standard input, say) to its end; `name`
// names it in errors. Throws TraceError.
TraceFile readTrace(std::FILE* file, const std::string& name);
// The size of the regular file open as `file`; 0 for a pipe, a device or
// anything else whose size is not known before it is read.
std::size_t regularFileBytes(std::FILE* file);
// Reads an open stream to its end, a piece at a time, into `sink`: memory
// stays what the sink keeps. Throws TraceError.
void readTrace(std::FILE* file, const std::string& name, TraceSink& sink);

// The sessions of a trace in file order, as SessionSplitter tells them.
std::vector<TraceFile> splitSessions(const TraceFile& trace);

// The time of a frame's first (start) bit: a frame of the line (8 data bits,
// no parity, one stop bit) lasts wire::kFrameBits bit times at the sender's rate.
Nanoseconds frameDuration(std::uint32_t bitsPerSecond);
inline Nanoseconds frameStart(const Frame& frame) {
  return frame.end - frameDuration(frame.bitsPerSecond);
}
// The trace stamps frames to the microsecond: frames sent back to back can
// seem to overlap by that much.
inline constexpr Nanoseconds kStampRounding = kMicrosecond;

// A span of the trace's time, [from, to]; the whole trace by default.
struct TimeWindow {
  Nanoseconds from = 0;
  Nanoseconds to = std::numeric_limits<Nanoseconds>::max();
  bool wholeTrace() const { return from == 0 && to == TimeWindow{}.to; }
  // Whether all of a frame, from its start bit to its stop bit, lies inside.
  bool holds(const Frame& frame) const { return frameStart(frame) >= from && frame.end <= to; }
};

// The sessions of a trace as it is read. kpz-modem serves one session after
// another, each counting from its own power-on and opening with the comment
// "session N: modem powered on"; a trace without such comments is one session.
// Each session goes to `done` once the next one opens or the trace ends, its
// comments' `nextFrame` counting its own frames; the reader keeps no more than
// the session it is in.
// Whether a comment opens a session: "session N: modem powered on".
bool opensSession(const Comment& comment);

class SessionSplitter : public TraceSink {
 public:
  // Takes a session's number, from 0, and the session.
  using Done = std::function<void(std::size_t, TraceFile&&)>;
  explicit SessionSplitter(Done done) : done_(std::move(done)) {}

  void frame(const Frame& frame) override {
    if (keep_.wholeTrace() || keep_.holds(frame)) {
      current_.frames.push_back(frame);
    }
  }
  void comment(Comment comment) override;
  // Keeps of each session only the frames wholly inside `window`, for a reader
  // that needs no others (a dump of a window): memory then stays what the
  // window holds. The comments' `nextFrame` counts the frames kept.
  void keepOnly(const TimeWindow& window) { keep_ = window; }
  // The trace ended: hands on its last session.
  void finish();
  std::size_t sessions() const { return sessions_; }
  // Room for the frames of a trace of about `bytes` bytes (0: not known), made
  // before they come.
  void expectBytes(std::size_t bytes);

 private:
  Done done_;
  TimeWindow keep_;
  TraceFile current_;
  std::size_t sessions_ = 0;  // handed on so far
};

}  // namespace kpz::trace
