// The bit rates of a line as the timeline follows them: the spans of the PC's
// line setting, from the comments of the machine ("UART divisor 2, 57600 bps")
// or of the host's device bridge ("device speed 57600 bps"), or, in a trace
// without them, from the frames' own rates; and, frame by frame, the rate the
// PC last sent at and the rate the modem listens at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

// The rate the PC's line was set to, in a comment of the machine or of the
// host's device bridge; none for a comment that sets none.
std::optional<std::uint32_t> lineRateSet(std::string_view body);
// The rate at which the modem says it heard the wake-up sequence.
std::optional<std::uint32_t> modemHeardRate(std::string_view body);

class LineRates {
 public:
  explicit LineRates(Timeline& timeline) : timeline_(timeline) {}
  // A comment as it is read, ahead of the frames it comes before: the rate it
  // sets, if any, opens a span.
  void comment(const Comment& comment);
  // The spans the comments set, or, in a trace without any, those of the
  // frames' own rates; the last span lasts to the trace's end.
  void finish(Nanoseconds end);

  // The PC's rate when a frame started; 0 when nothing says. The times asked
  // never go back.
  std::uint32_t pcRateAt(Nanoseconds time);
  // What a frame says of its sender's rate.
  void took(const Frame& frame);

  std::uint32_t modemRate = 0;   // what the modem listens at; 0: unknown
  std::uint32_t lastPcRate = 0;  // of the PC's last frame

 private:
  static void setRate(std::vector<RateSpan>& rates, Nanoseconds time, std::uint32_t bitsPerSecond);

  Timeline& timeline_;
  std::vector<RateSpan> frameRates_;  // the frames' own, until a comment sets one
  std::size_t rateAt_ = 0;
};

}  // namespace kpz::trace
