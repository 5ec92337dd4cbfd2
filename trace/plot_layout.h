// The layout of the timeline picture: where each part sits on the page, in
// pixels from the top left; the time scale of the window across the lanes;
// the scales' round ceilings and the time axis's ticks; the rows that labels
// too wide for their place go into; and the page the parts draw on, which
// holds the trace, its timeline, the document and the scale.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace/svg_document.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace::plot {

// The page, in pixels.
inline constexpr double kWidth = 1200;
inline constexpr double kHeight = 618;  // without the lines of oddities at the foot
inline constexpr double kLeft = 80;     // the lanes' left edge, after the y axis labels
inline constexpr double kRight = 1168;

inline constexpr double kTitleY = 26;
inline constexpr double kSubtitleY = 46;
inline constexpr double kFactsY = 64;
// The stage labels that do not fit their span sit in rows above the band.
inline constexpr double kStageRowsBottom = 112;
inline constexpr double kBandTop = 118;
inline constexpr double kBandHeight = 22;
inline constexpr double kMarkRowsBottom = 190;  // labels of rate changes and verdicts
inline constexpr double kTxTop = 196;
inline constexpr double kTxHeight = 150;
inline constexpr double kRxTop = 368;
inline constexpr double kRxHeight = 70;
inline constexpr double kHeldTop = 460;
inline constexpr double kHeldHeight = 28;
inline constexpr double kAxisTop = kHeldTop + kHeldHeight;
inline constexpr double kLegendY = 564;
inline constexpr double kOdditiesY = 606;
inline constexpr double kOddityLine = 16;
inline constexpr std::size_t kMostOddities = 4;  // listed at the foot; the summary has them all

inline constexpr double kRowHeight = 14;    // px between label rows
inline constexpr double kCharWidth = 6.4;   // px of an average character at 11 px
inline constexpr double kLabelGap = 8;      // px kept between labels in one row
inline constexpr double kClusterGap = 6;    // px: marks closer than this share one label
inline constexpr double kBoldWidth = 1.12;  // bold text is this much wider
inline constexpr double kSmallWidth = 0.9;  // and text at 10 px this much narrower

inline constexpr const char* kLabelStyle = "font-size:11px;fill:#333";
inline constexpr const char* kSmallStyle = "font-size:10px;fill:#555";
inline constexpr const char* kHoldFill = "fill:#d62728;fill-opacity:0.18;stroke:none";

// A text's width at 11 px, near enough to keep labels apart.
inline double textWidth(std::string_view text) {
  return static_cast<double>(text.size()) * kCharWidth;
}

// Where a label of `width` starts so that it stays on the page, from x.
inline double labelStart(double x, double width) {
  return std::min(x, kRight - width);
}

// Time to x over the window.
struct Scale {
  Nanoseconds from = 0;
  Nanoseconds to = 1;
  double x(Nanoseconds time) const {
    return kLeft +
           (kRight - kLeft) * static_cast<double>(time - from) / static_cast<double>(to - from);
  }
  double clampedX(Nanoseconds time) const { return std::clamp(x(time), kLeft, kRight); }
  bool overlaps(Nanoseconds start, Nanoseconds end) const { return end >= from && start <= to; }
};

// Rows of labels above a band, filled from the one nearest the band upwards;
// a label goes into the first row where it clears the labels already there.
class LabelRows {
 public:
  explicit LabelRows(int rows) : rows_(static_cast<std::size_t>(rows)) {}

  // The row for a label from x over width; -1 when none has room.
  int place(double x, double width);

 private:
  std::vector<std::vector<std::pair<double, double>>> rows_;
};

// The smallest of 1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6 or 8 times a power of ten
// at or above value: the top of a lane's scale.
double niceCeiling(double value);

class PlotFrames;

// What the parts of the picture draw on.
struct PlotPage {
  const PlotFrames& frames;
  const Timeline& timeline;
  SvgDocument& svg;
  Scale scale;
};

// The time axis under the lanes, in seconds since power-on.
void drawAxis(PlotPage& page);

}  // namespace kpz::trace::plot
