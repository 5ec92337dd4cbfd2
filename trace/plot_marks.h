// The marks over the lanes of the timeline picture: each verdict a line
// down to the axis, green for success and red for anything else, and each
// change of the PC's bit rate an arrow at the top of the lanes, labelled in
// the rows above them (verdicts first; rate changes close together share one
// label, "→ 19,200 → 9,600 bps").
#pragma once

#include "trace/plot_layout.h"

namespace kpz::trace::plot {

void drawMarks(PlotPage& page);

}  // namespace kpz::trace::plot
