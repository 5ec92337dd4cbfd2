/*
 * Draws the lanes and the holds as SVG, each in a group of its own, from the frames and the
 * timeline the page carries. drawLane() takes the rates from PlotFrames, chooses a scale with
 * headroom, then lays down grid, bars, capacity lines and caption in that order, as later SVG
 * elements cover earlier ones. drawHeldLane() sends shares of time through the same barsPath() on
 * a fixed scale. The frames must all be gathered, over the same window as the page's scale, before
 * a lane is drawn.
 */
#include "trace/plot_lanes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "trace/number_format.h"
#include "trace/plot_frames.h"
#include "wire/contract.h"

namespace kpz::trace::plot {

namespace {

// A highest value of 5760 asks for 5760 * 1.3 = 7488, which niceCeiling() rounds up to 8000.
constexpr double kHeadroom = 1.3;     // of a rate lane's scale over its highest bar
// Also keeps the ceiling above 0, as barsPath() divides by it.
constexpr double kLeastCeiling = 10;  // bytes/s: the scale of an empty lane

// The share of each bar that the modem held the line, 0 to 1.
std::vector<double> heldShare(const std::vector<Hold>& holds, const Scale& scale,
                              std::size_t bars) {
  std::vector<double> shares(bars, 0.0);
  const double barLength = static_cast<double>(scale.to - scale.from) / static_cast<double>(bars);
  for (const Hold& hold : holds) {
    // Both ends are cut to the window. For a hold wholly outside it, stop comes out no later than
    // start, and the loop below adds nothing.
    const double start = static_cast<double>(std::max(hold.start, scale.from) - scale.from);
    const double stop = static_cast<double>(std::min(hold.end, scale.to) - scale.from);
    auto bar = static_cast<std::size_t>(std::max(0.0, start) / barLength);
    for (double at = start; at < stop && bar < bars; ++bar) {
      const double barEnd = std::min(stop, static_cast<double>(bar + 1) * barLength);
      // With bars of 10 ms, a hold from 15 to 32 ms gives bar 1 a share of 0.5, bar 2 a share of 1
      // and bar 3 a share of 0.2.
      shares[bar] += (barEnd - at) / barLength;
      at = barEnd;
    }
  }
  return shares;
}

// A step outline of the bars from the lane's base line, closed for filling.
std::string barsPath(const std::vector<double>& values, double top, double height, double ceiling) {
  const double base = top + height;
  const double width = (kRight - kLeft) / static_cast<double>(values.size());
  std::string data = "M " + coordinate(kLeft) + " " + coordinate(base);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A value above the ceiling is cut off at the lane's top. With a height of 100 and a ceiling
    // of 800, a value of 200 stands 25 above the base.
    const double y = base - height * std::min(values[i], ceiling) / ceiling;
    data += " L " + coordinate(kLeft + width * static_cast<double>(i)) + " " + coordinate(y) +
            " L " + coordinate(kLeft + width * static_cast<double>(i + 1)) + " " + coordinate(y);
  }
  return data + " L " + coordinate(kRight) + " " + coordinate(base) + " Z";
}

// A lane's name in its top left corner, on a light ground over the bars.
// The lane of the PC's bytes has headroom for it; the lower lanes have theirs
// just above them.
void drawCaption(PlotPage& page, double top, const std::string& caption) {
  // The upper lane is told by its exact top, so it must be drawn with kTxTop itself for its
  // caption to land inside.
  const double y = top == kTxTop ? top + 13 : top - 4;
  page.svg.text(kLeft + 6, y, caption, "font-size:11px;font-weight:bold;fill:#333", "start",
                "lane-caption");
}

// In a window with few bytes from the modem, each is named where it ends.
void labelBytes(PlotPage& page, double top, double height) {
  // Two rows at most: a label that finds both taken is left out, though its tick is still drawn.
  LabelRows rows(2);
  for (const Frame& frame : page.frames.modemBytes()) {
    const std::string label = frame.byte == wire::kXoff  ? "XOFF"
                              : frame.byte == wire::kXon ? "XON"
                                                         : formatByte(frame.byte);
    const double x = page.scale.x(frame.end);
    page.svg.line(x, top + height - 8, x, top + height, "stroke:#a04000;stroke-width:1");
    const double width = textWidth(label);
    // The same start goes to place() and to the text, so overlap is judged where the label really
    // stands.
    const double start = labelStart(x - width / 2, width);
    const int row = rows.place(start, width);
    if (row >= 0) {
      page.svg.text(start, top + height - 12 - kRowHeight * row, label, kSmallStyle, "start",
                    "byte-label");
    }
  }
}

}  // namespace

void drawHolds(PlotPage& page) {
  page.svg.openGroup("class=\"holds\"");
  for (const Hold& hold : page.timeline.holds) {
    if (!page.scale.overlaps(hold.start, hold.end)) {
      continue;
    }
    const double x0 = page.scale.clampedX(hold.start);
    const double x1 = page.scale.clampedX(hold.end);
    // Start and length are the hold's own, even where the window's edge cuts its rectangle short.
    const std::string tooltip = "held from " + formatTime(hold.start) + " for " +
                                formatDuration(hold.end - hold.start) +
                                (hold.released ? "" : ", never released");
    // SVG does not draw a rectangle of zero width, so a very short hold is given a least one.
    page.svg.rect(x0, kTxTop, std::max(x1 - x0, 0.01), kHeldTop + kHeldHeight - kTxTop, kHoldFill,
                  "hold", tooltip);
  }
  page.svg.closeGroup();
}

void drawLane(PlotPage& page, Direction direction, double top, double height, const char* colour,
              const std::string& caption) {
  const std::vector<double> values = page.frames.bytesPerSecond(direction);
  // There is a value for each bar even when no frame went this way, so the highest can be read
  // without a check for an empty list.
  double most = *std::max_element(values.begin(), values.end());
  // The line's capacity in the lane of the PC's bytes, where the stream fills it.
  std::vector<std::pair<const RateSpan*, double>> capacities;
  // The capacity counts towards the highest value, which keeps its dashed line inside the lane
  // even when the bytes stay far below it. The spans are held as pointers into the timeline, so
  // its rates must not change while the lane is drawn.
  if (direction == Direction::kTx) {
    for (const RateSpan& span : page.timeline.rates) {
      if (page.scale.overlaps(span.start, span.end)) {
        const double capacity = static_cast<double>(span.bitsPerSecond) / wire::kFrameBits;
        capacities.emplace_back(&span, capacity);
        most = std::max(most, capacity);
      }
    }
  }
  // Headroom above the highest bar keeps the lane's caption clear of it.
  const double ceiling = niceCeiling(std::max(most * kHeadroom, kLeastCeiling));
  page.svg.openGroup(direction == Direction::kTx ? "class=\"lane tx\"" : "class=\"lane rx\"");
  page.svg.rect(kLeft, top, kRight - kLeft, height, "fill:none;stroke:#bbb;stroke-width:1");
  for (const double share : {0.5, 1.0}) {
    const double y = top + height * (1 - share);
    page.svg.line(kLeft, y, kRight, y, "stroke:#e5e5e5;stroke-width:1");
    page.svg.text(kLeft - 6, y + 4, withThousands(static_cast<std::uint64_t>(ceiling * share)),
                  kSmallStyle, "end");
  }
  page.svg.text(kLeft - 6, top + height + 4, "0", kSmallStyle, "end");
  page.svg.path(
      barsPath(values, top, height, ceiling),
      std::string("fill:") + colour + ";fill-opacity:0.75;stroke:" + colour + ";stroke-width:0.6");
  for (const auto& [span, capacity] : capacities) {
    const double y = top + height * (1 - capacity / ceiling);
    page.svg.line(page.scale.clampedX(span->start), y, page.scale.clampedX(span->end), y,
                  "stroke:#555;stroke-width:1;stroke-dasharray:4 3", "capacity");
  }
  // Only the last of the spans that overlap the window is labelled, at the height of its own line;
  // the others show as lines alone.
  if (!capacities.empty()) {
    const double capacity = capacities.back().second;
    const std::string label =
        "line capacity at " + withThousands(capacities.back().first->bitsPerSecond) +
        " bps: " + withThousands(static_cast<std::uint64_t>(capacity)) + " bytes/s";
    page.svg.text(kRight - 4, top + height * (1 - capacity / ceiling) - 4, label, kSmallStyle,
                  "end");
  }
  drawCaption(page, top, caption);
  if (direction == Direction::kRx) {
    labelBytes(page, top, height);
  }
  page.svg.closeGroup();
}

void drawHeldLane(PlotPage& page) {
  // As many bars as in the rate lanes, so that a bar here covers the same time as the one above
  // it.
  const std::vector<double> shares = heldShare(page.timeline.holds, page.scale, kBars);
  page.svg.openGroup("class=\"lane held\"");
  page.svg.rect(kLeft, kHeldTop, kRight - kLeft, kHeldHeight,
                "fill:none;stroke:#bbb;stroke-width:1");
  // With a ceiling of 1, a bar held throughout fills the lane's height, and a sum that rounding
  // takes above 1 is cut off there.
  page.svg.path(barsPath(shares, kHeldTop, kHeldHeight, 1.0),
                "fill:#d62728;fill-opacity:0.7;stroke:none");
  page.svg.text(kLeft - 6, kHeldTop + 8, "100%", kSmallStyle, "end");
  page.svg.text(kLeft - 6, kHeldTop + kHeldHeight + 4, "0", kSmallStyle, "end");
  drawCaption(page, kHeldTop, "held by the modem (XOFF to XON), share of time");
  // Each hold wide enough to carry it shows how long it lasted.
  for (const Hold& hold : page.timeline.holds) {
    if (!page.scale.overlaps(hold.start, hold.end)) {
      continue;
    }
    const double x0 = page.scale.clampedX(hold.start);
    const double x1 = page.scale.clampedX(hold.end);
    const std::string length = formatShortDuration(hold.end - hold.start);
    // The room is that of the part inside the window, while the text gives the length of the whole
    // hold. The 4 px leave a little ground at either side.
    if (x1 - x0 >= textWidth(length) * kSmallWidth + 4) {
      page.svg.text((x0 + x1) / 2, kHeldTop + kHeldHeight - 8, length, "font-size:10px;fill:#fff",
                    "middle", "hold-label");
    }
  }
  page.svg.closeGroup();
}

}  // namespace kpz::trace::plot
