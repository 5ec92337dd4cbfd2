// One picture of a trace for a bug report: a self-contained SVG timeline (no
// scripts, no fonts beyond the viewer's own sans-serif) of the bytes per
// second each way, the modem's flow-control holds shaded, the stages as a
// band of labelled spans with their boundaries through the lanes, the PC's
// rate changes and the verdicts marked and labelled, over a time axis in
// seconds since power-on. For the whole trace or a window of it.
#pragma once

#include <string>

#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

std::string plotSvg(const TraceFile& trace, const Timeline& timeline, const TimeWindow& window,
                    const std::string& source);

}  // namespace kpz::trace
