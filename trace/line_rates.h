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
  // Takes the rates the trace's comments set; without any, the spans follow
  // the frames as they are taken.
  LineRates(const TraceFile& trace, Timeline& timeline);
  // The last span lasts to the trace's end.
  void finish(Nanoseconds end);

  // The PC's rate when a frame started; 0 when nothing says. The times asked
  // never go back.
  std::uint32_t pcRateAt(Nanoseconds time);
  // What a frame says of its sender's rate.
  void took(const Frame& frame);

  std::uint32_t modemRate = 0;   // what the modem listens at; 0: unknown
  std::uint32_t lastPcRate = 0;  // of the PC's last frame

 private:
  void setRate(Nanoseconds time, std::uint32_t bitsPerSecond);

  Timeline& timeline_;
  std::size_t rateAt_ = 0;
};

}  // namespace kpz::trace
