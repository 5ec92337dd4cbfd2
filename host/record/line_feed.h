// The line as a trace lists it, handed to the trace library as the run goes:
// every frame once it has ended, in the order the frames end (the line tells
// of a frame as it goes onto the wire), and each rate setting of the PC's
// UART among them at its time, in the words the UART writes into a trace, so
// that the trace library's reading (trace/timeline.h: stages, holds, verdicts)
// gives the run's record what kpz-trace reads in its trace (line_reading.h).
// A frame still on the wire when the run ends is never handed on: it did not
// reach the far end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "sim/serial_line.h"
#include "trace/trace_reader.h"

namespace kpz::host {

class LineFeed final : public pc::LineObserver {
 public:
  // `now`: the line's clock, for the time of a rate setting.
  LineFeed(trace::TraceSink& sink, std::function<pc::Nanoseconds()> now)
      : sink_(sink), now_(std::move(now)) {}

  void frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                   pc::Nanoseconds end) override;
  void settingsChanged(pc::LineSide side, pc::LineRate rate, pc::LineFormat format) override;
  // Hands on the frames that have ended by now.
  void catchUp() { handEnded(now_()); }
  // The run has ended at `end`: the frames that ended by then are handed on,
  // the others dropped.
  void finish(pc::Nanoseconds end);

  // The PC's frames the line was given, those still on the wire included.
  std::uint64_t pcFrames() const { return pcFrames_; }

 private:
  // Hands on the frames that ended by `time`.
  void handEnded(pc::Nanoseconds time);

  trace::TraceSink& sink_;
  std::function<pc::Nanoseconds()> now_;
  std::deque<trace::Frame> onWire_;  // in the order they will end
  std::uint32_t handed_ = 0;          // frames handed on
  std::uint64_t pcFrames_ = 0;
  bool handing_ = false;
};

}  // namespace kpz::host
