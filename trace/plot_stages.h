// The band of stages across the top of the timeline picture: a span for
// each stage in its colour, with a tooltip of what its bytes said, its
// boundary drawn down through the lanes, and its name inside the span when it
// fits, else in the rows above (the steps of a handshake sharing one name,
// the image streams placed first). The legend takes its colours from here.
#pragma once

#include "trace/plot_layout.h"
#include "trace/timeline.h"

namespace kpz::trace::plot {

const char* stageColour(StageKind kind);
void drawStages(PlotPage& page);

}  // namespace kpz::trace::plot
