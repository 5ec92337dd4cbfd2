// The words around the timeline picture: the title with the trace's name,
// the window and the facts of it (bytes each way, holds, verdicts) above the
// band of stages; the legend of the stages shown, the holds, the verdicts and
// the rate changes under the axis; and at the foot the first oddities the
// summary lists, so that the picture does not look well when the line was
// not.
#pragma once

#include <string>

#include "trace/plot_layout.h"

namespace kpz::trace::plot {

// `whole`: the window is the whole trace.
void drawTitle(PlotPage& page, const std::string& source, bool whole);
void drawLegend(PlotPage& page);
void drawOddities(PlotPage& page);

}  // namespace kpz::trace::plot
