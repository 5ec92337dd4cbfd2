// The timeline picture put together: the page sized for the oddities at its
// foot, the window's scale (an empty window still gets an axis), and the
// parts drawn in the order they stack, the holds' shading under the lanes and
// the words last.
#include "trace/svg_plot.h"

#include <algorithm>

#include "trace/plot_lanes.h"
#include "trace/plot_layout.h"
#include "trace/plot_marks.h"
#include "trace/plot_stages.h"
#include "trace/plot_text.h"
#include "trace/svg_document.h"

namespace kpz::trace {

plot::Scale plotScale(const Timeline& timeline, const TimeWindow& window) {
  plot::Scale scale;
  scale.from = window.from;
  scale.to = window.wholeTrace() || window.to > timeline.end ? timeline.end : window.to;
  if (scale.to <= scale.from) {
    scale.to = scale.from + kMillisecond;
  }
  return scale;
}

std::string plotSvg(const TraceFile& trace, const Timeline& timeline, const TimeWindow& window,
                    const std::string& source) {
  plot::PlotFrames frames(plotScale(timeline, window));
  for (const Frame& frame : trace.frames) {
    frames.frame(frame);
  }
  return plotSvg(frames, timeline, window, source);
}

std::string plotSvg(const plot::PlotFrames& frames, const Timeline& timeline,
                    const TimeWindow& window, const std::string& source) {
  using namespace plot;
  const double height = kHeight + kOddityLine * static_cast<double>(std::min(
                                                    timeline.oddities.size(), kMostOddities));
  SvgDocument svg(kWidth, height);
  PlotPage page{frames, timeline, svg, plotScale(timeline, window)};
  const bool whole = window.from == 0 && page.scale.to == timeline.end;

  svg.title("Line trace " + source);
  svg.rect(0, 0, kWidth, height, "fill:#ffffff");
  drawTitle(page, source, whole);
  drawHolds(page);
  drawLane(page, Direction::kTx, kTxTop, kTxHeight, "#1f77b4", "PC to modem (tx), bytes/s");
  drawLane(page, Direction::kRx, kRxTop, kRxHeight, "#ff7f0e", "modem to PC (rx), bytes/s");
  drawHeldLane(page);
  drawStages(page);
  drawMarks(page);
  drawAxis(page);
  drawLegend(page);
  drawOddities(page);
  return svg.finish();
}

}  // namespace kpz::trace
