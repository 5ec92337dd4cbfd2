// The frames of a run kept as a trace's frames, and the PC's rate settings as
// the trace's comments give them, so that the trace library's analysis
// (trace/timeline.h, trace/summary.h: stages, holds, line use) gives the run's
// record what kpz-trace reads in its trace; and several observers on one line.
#pragma once

#include <functional>
#include <vector>

#include "sim/serial_line.h"
#include "trace/trace_reader.h"

namespace kpz::host {

class FrameLog final : public pc::LineObserver {
 public:
  // `now`: the line's clock, for the time of a rate setting.
  explicit FrameLog(std::function<pc::Nanoseconds()> now) : now_(std::move(now)) {}

  void frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                   pc::Nanoseconds end) override;
  void settingsChanged(pc::LineSide side, pc::LineRate rate, pc::LineFormat format) override;
  // The frames that had ended by `end`, when the run ended, in the order they
  // ended, as a trace lists them: a frame still on the wire then never
  // reached the far end.
  trace::TraceFile trace(pc::Nanoseconds end) const;
  // The PC's frames the line was given, those still on the wire included.
  std::uint64_t pcFrames() const { return pcFrames_; }

 private:
  std::function<pc::Nanoseconds()> now_;
  std::vector<trace::Frame> frames_;
  std::vector<trace::Comment> rates_;
  std::uint64_t pcFrames_ = 0;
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
