// The series of the timeline picture: a lane each way of the bytes per
// second, bar by bar over the window (each frame counted in the bars it
// overlaps, in proportion), with the line's capacity at the PC's rates in the
// lane of the PC's bytes and, in a window with few of them, the modem's bytes
// named one by one; the lane of the share of time the modem held the line;
// and the holds shaded through the lanes.
#pragma once

#include <string>

#include "trace/plot_layout.h"

namespace kpz::trace::plot {

void drawHolds(PlotPage& page);
void drawLane(PlotPage& page, Direction direction, double top, double height, const char* colour,
              const std::string& caption);
void drawHeldLane(PlotPage& page);

}  // namespace kpz::trace::plot
