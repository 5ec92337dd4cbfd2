// The frames of a run kept as a trace's frames, so that the trace library's
// analysis (trace/summary.h: holds, line use) gives the run's record the same
// figures that kpz-trace gives for its trace; and several observers on one
// line.
#pragma once

#include <vector>

#include "sim/serial_line.h"
#include "trace/trace_reader.h"

namespace kpz::host {

class FrameLog final : public pc::LineObserver {
 public:
  void frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                   pc::Nanoseconds end) override;
  // The frames in the order they ended, as a trace lists them.
  trace::TraceFile trace() const;

 private:
  std::vector<trace::Frame> frames_;
};

// Passes what the line tells on to each observer in turn.
class LineObservers final : public pc::LineObserver {
 public:
  void add(pc::LineObserver& observer) { observers_.push_back(&observer); }
  void frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                   pc::Nanoseconds end) override;
  void settingsChanged(pc::LineSide side, pc::LineRate rate, pc::LineFormat format) override;

 private:
  std::vector<pc::LineObserver*> observers_;
};

}  // namespace kpz::host
