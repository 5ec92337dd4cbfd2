/*
 * Draws verdict lines and rate change arrows over the lanes and passes their labels through one
 * shared set of rows. Verdicts run first, so a rate label gets only the room they leave. A line or
 * arrow is drawn even when its label finds no row, so a crowded window loses words, not marks.
 * Marks outside the window are skipped before their x is worked out.
 */
#include "trace/plot_marks.h"

#include <string>

#include "trace/number_format.h"
#include "wire/contract.h"

namespace kpz::trace::plot {

namespace {

constexpr int kMarkLabelRows = 3;

void placeMark(PlotPage& page, LabelRows& rows, double x, const std::string& label,
               const std::string& style, const char* cssClass) {
  // The style text itself tells whether the label is bold, so a bold style must contain that word
  // to get the wider measure.
  const double width =
      textWidth(label) * (style.find("bold") != std::string::npos ? kBoldWidth : 1.0);
  // Near the right edge the label moves left while its leader stays at x: 200 px wide at x 1100,
  // it starts at 968, not 1098.
  const double start = labelStart(x - 2, width);
  const int row = rows.place(start, width);
  if (row < 0) {
    return;
  }
  const double y = kMarkRowsBottom - 4 - kRowHeight * row;
  page.svg.text(start, y, label, style, "start", cssClass);
  page.svg.line(x, y + 3, x, kMarkRowsBottom + 2, "stroke:#aaa;stroke-width:0.6");
}

}  // namespace

// Verdicts first, then the PC's rate changes, in the rows above the lanes.
void drawMarks(PlotPage& page) {
  LabelRows rows(kMarkLabelRows);
  page.svg.openGroup("class=\"verdicts\"");
  for (const Verdict& verdict : page.timeline.verdicts) {
    if (verdict.time < page.scale.from || verdict.time > page.scale.to) {
      continue;
    }
    const double x = page.scale.x(verdict.time);
    const bool good = verdict.byte == wire::kSuccess;
    const char* colour = good ? "#2ca02c" : "#d62728";
    page.svg.line(x, kMarkRowsBottom + 2, x, kAxisTop,
                  std::string("stroke:") + colour + ";stroke-width:1.6", "verdict");
    const std::string label =
        std::string(stageName(verdict.stage)) + " verdict " + describeReport(verdict.byte);
    placeMark(page, rows, x, label, std::string("font-size:11px;font-weight:bold;fill:") + colour,
              "verdict-label");
  }
  page.svg.closeGroup();

  page.svg.openGroup("class=\"rate-changes\"");
  std::string cluster;
  double clusterX = 0;
  double lastX = 0;
  auto flush = [&] {
    if (!cluster.empty()) {
      placeMark(page, rows, clusterX, cluster + " bps", kLabelStyle, "rate-label");
      cluster.clear();
    }
  };
  // Span 0 has no rate before it to change from.
  for (std::size_t i = 1; i < page.timeline.rates.size(); ++i) {
    const RateSpan& span = page.timeline.rates[i];
    if (span.start < page.scale.from || span.start > page.scale.to) {
      continue;
    }
    const double x = page.scale.x(span.start);
    page.svg.path("M " + coordinate(x - 4) + " " + coordinate(kTxTop - 7) + " L " +
                      coordinate(x + 4) + " " + coordinate(kTxTop - 7) + " L " + coordinate(x) +
                      " " + coordinate(kTxTop) + " Z",
                  "fill:#555", "rate-change");
    // The gap is measured from the last arrow, not the cluster's first: arrows at 100, 105 and 110
    // share one label, placed at 100.
    if (!cluster.empty() && x - lastX > kClusterGap) {
      flush();
    }
    if (cluster.empty()) {
      clusterX = x;
    }
    cluster += (cluster.empty() ? "\u2192 " : " \u2192 ") + withThousands(span.bitsPerSecond);
    lastX = x;
  }
  // No later arrow comes to flush the last cluster.
  flush();
  page.svg.closeGroup();
}

}  // namespace kpz::trace::plot
