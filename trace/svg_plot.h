// One picture of a trace for a bug report: a self-contained SVG timeline (no
// scripts, no fonts beyond the viewer's own sans-serif) of the bytes per
// second each way, the modem's flow-control holds shaded, the stages as a
// band of labelled spans with their boundaries through the lanes, the PC's
// rate changes and the verdicts marked and labelled, over a time axis in
// seconds since power-on. For the whole trace or a window of it.
#pragma once

#include <string>

#include "trace/plot_frames.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

// The picture of a whole session held in memory.
std::string plotSvg(const TraceFile& trace, const Timeline& timeline, const TimeWindow& window,
                    const std::string& source);

// The time scale of the picture of `window` (to the timeline's end at most):
// the frames' share of the picture is gathered over it.
plot::Scale plotScale(const Timeline& timeline, const TimeWindow& window);

// The picture from the session's timeline and its frames gathered over
// plotScale(timeline, window): no frame need be kept.
std::string plotSvg(const plot::PlotFrames& frames, const Timeline& timeline,
                    const TimeWindow& window, const std::string& source);

}  // namespace kpz::trace
