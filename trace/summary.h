// The figures of a trace a person asks for first: how long, how many bytes
// each way, at which bit rates, each stage with its time and bytes, how well
// the image streams used the line, the modem's flow-control holds, the longest
// silence, and whatever was odd. As text with thousands separators, or as
// JSON with plain numbers (seconds, counts, percentages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

struct RateFigures {
  std::uint32_t bitsPerSecond = 0;
  Nanoseconds time = 0;  // that the PC's line was set to it
  std::size_t txFrames = 0;
  std::size_t rxFrames = 0;
};

// An image stream from its first byte's start bit to its last byte's stop bit.
struct StreamFigures {
  StageKind stage = StageKind::kOther;
  std::size_t bytes = 0;
  Nanoseconds span = 0;
  Nanoseconds busy = 0;  // frames on the wire, leaving out the time the modem held it
  Nanoseconds held = 0;  // of the span
  std::size_t holds = 0;
  double lineUse() const;         // busy / span: share of the whole span, %
  double lineUseNotHeld() const;  // busy / (span - held): while the modem let it run, %
  double bytesPerSecond() const;  // over the whole span
};

struct HoldFigures {
  std::size_t count = 0;
  std::size_t unreleased = 0;  // held when the trace ended
  Nanoseconds total = 0;
  Nanoseconds longest = 0;
  Nanoseconds longestFrom = 0;
};

// The longest time with no frame on either wire.
struct Silence {
  Nanoseconds length = 0;
  Nanoseconds from = 0;
  std::string where;  // "during erase", "between loader check and reset"
};

struct Summary {
  std::string source;
  std::size_t comments = 0;
  Nanoseconds duration = 0;  // power-on to the trace's last time stamp
  Nanoseconds firstFrame = 0;
  Nanoseconds lastFrame = 0;
  std::size_t txFrames = 0;
  std::size_t rxFrames = 0;
  std::vector<RateFigures> rates;
  std::vector<StreamFigures> streams;
  HoldFigures holds;
  std::optional<Silence> longestSilence;
  Timeline timeline;
};

// The summary of a whole trace, worked out in one pass (timeline_builder.h).
Summary summarise(const TraceFile& trace, const std::string& source);
// The same with the timeline given, which must be the trace's own
// (buildTimeline), kept as it is.
Summary summarise(const TraceFile& trace, Timeline timeline, const std::string& source);

std::string formatSummary(const Summary& summary);
std::string formatSummaryJson(const Summary& summary);

}  // namespace kpz::trace
