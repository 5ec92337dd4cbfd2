// The line as a logic analyser would have sampled it: a Value Change Dump
// (IEEE 1364) of two one-bit wires, `tx` (the PC's transmit line) and `rx`
// (its receive line), idle high. Each frame is a start bit, the eight data
// bits least significant first and one stop bit (the line runs 8N1), at the
// frame's own bit rate, placed so that its stop bit ends at the frame's time
// stamp. The timescale is 1 ns, fine enough for every bit rate.
//
// The trace stamps frames to the microsecond, so two frames sent back to back
// can seem to overlap by part of a microsecond: the next start bit then cuts
// the stop bit short by that much, which no UART decoder minds. A frame that
// would start before the previous one on its wire had reached its stop bit
// (a trace no wire could have produced) is moved later, to start as that one
// ends, and counted.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "trace/trace_reader.h"

namespace kpz::trace {

struct VcdResult {
  std::size_t frames = 0;  // written, both wires
  std::size_t moved = 0;   // started later than their time stamps say
};

// Writes the frames that lie wholly inside the window. `source` names the
// trace in the dump's header comment.
VcdResult writeVcd(const TraceFile& trace, const TimeWindow& window, const std::string& source,
                   std::ostream& out);

}  // namespace kpz::trace
