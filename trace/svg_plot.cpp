#include "trace/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "trace/number_format.h"
#include "trace/svg_document.h"
#include "wire/contract.h"

namespace kpz::trace {

namespace {

// The page, in pixels.
constexpr double kWidth = 1200;
constexpr double kHeight = 618;  // without the lines of oddities at the foot
constexpr double kLeft = 80;     // the lanes' left edge, after the y axis labels
constexpr double kRight = 1168;
constexpr double kBinWidth = 2;  // px of time axis per bar of the rate lanes

constexpr double kTitleY = 26;
constexpr double kSubtitleY = 46;
constexpr double kFactsY = 64;
constexpr double kStageRowsBottom = 112;  // the stage labels that do not fit their span sit above
constexpr double kBandTop = 118;
constexpr double kBandHeight = 22;
constexpr double kMarkRowsBottom = 190;  // labels of rate changes and verdicts
constexpr double kTxTop = 196;
constexpr double kTxHeight = 150;
constexpr double kRxTop = 368;
constexpr double kRxHeight = 70;
constexpr double kHeldTop = 460;
constexpr double kHeldHeight = 28;
constexpr double kAxisTop = kHeldTop + kHeldHeight;
constexpr double kLegendY = 564;
constexpr double kOdditiesY = 606;
constexpr double kOddityLine = 16;
constexpr std::size_t kMostOddities = 4;  // listed at the foot; the summary has them all

constexpr double kRowHeight = 14;  // px between label rows
constexpr int kStageLabelRows = 3;
constexpr int kMarkLabelRows = 3;
constexpr double kCharWidth = 6.4;           // px of an average character at 11 px
constexpr double kLabelGap = 8;              // px kept between labels in one row
constexpr double kClusterGap = 6;            // px: marks closer than this share one label
constexpr std::size_t kMostByteLabels = 40;  // bytes to the PC labelled one by one
constexpr double kHeadroom = 1.3;            // of a rate lane's scale over its highest bar
constexpr double kLeastCeiling = 10;         // bytes/s: the scale of an empty lane
constexpr double kBoldWidth = 1.12;          // bold text is this much wider
constexpr double kSmallWidth = 0.9;          // and text at 10 px this much narrower

constexpr const char* kLabelStyle = "font-size:11px;fill:#333";
constexpr const char* kSmallStyle = "font-size:10px;fill:#555";
constexpr const char* kHoldFill = "fill:#d62728;fill-opacity:0.18;stroke:none";

double textWidth(std::string_view text) {
  return static_cast<double>(text.size()) * kCharWidth;
}

const char* stageColour(StageKind kind) {
  switch (kind) {
    case StageKind::kWakeUp:
      return "#c6dbef";
    case StageKind::kProbe:
      return "#9ecae1";
    case StageKind::kIdentification:
      return "#6baed6";
    case StageKind::kErase:
      return "#fdae6b";
    case StageKind::kLoader:
      return "#74c476";
    case StageKind::kModemCode:
      return "#31a354";
    case StageKind::kImage:
      return "#78c679";
    case StageKind::kLoaderCheck:
    case StageKind::kModemCodeCheck:
    case StageKind::kImageCheck:
      return "#c7e9c0";
    case StageKind::kReset:
      return "#d9d9d9";
    case StageKind::kConfiguration:
      return "#bcbddc";
    case StageKind::kOther:
      return "#fc9272";
  }
  return "#fc9272";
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
  int place(double x, double width) {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
      std::vector<std::pair<double, double>>& taken = rows_[row];
      const bool clear = std::none_of(taken.begin(), taken.end(), [&](const auto& span) {
        return x < span.second + kLabelGap && span.first < x + width + kLabelGap;
      });
      if (clear) {
        taken.emplace_back(x, x + width);
        return static_cast<int>(row);
      }
    }
    return -1;
  }

 private:
  std::vector<std::vector<std::pair<double, double>>> rows_;
};

// Where a label of `width` starts so that it stays on the page, from x.
double labelStart(double x, double width) {
  return std::min(x, kRight - width);
}

// The smallest of 1, 2, 2.5, 5 times a power of ten at or above value.
double niceCeiling(double value) {
  if (value <= 0) {
    return 1;
  }
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double step : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
    if (step * power >= value * 0.9999) {
      return step * power;
    }
  }
  return 10 * power;
}

// A tick step of 1, 2 or 5 times a power of ten giving at most about `ticks` ticks.
double tickStep(double span, int ticks) {
  const double rough = span / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * power >= rough) {
      return step * power;
    }
  }
  return 10 * power;
}

std::string secondsLabel(double seconds, double step) {
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  char text[40];
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  return text;
}

// Bytes per second of one direction, bar by bar over the window: each frame
// counts in the bars it overlaps, in proportion.
std::vector<double> bytesPerSecond(const TraceFile& trace, Direction direction, const Scale& scale,
                                   std::size_t bars) {
  std::vector<double> counts(bars, 0.0);
  const double barLength = static_cast<double>(scale.to - scale.from) / static_cast<double>(bars);
  for (const Frame& frame : trace.frames) {
    if (frame.direction != direction) {
      continue;
    }
    const Nanoseconds start = std::max(frameStart(frame), scale.from);
    const Nanoseconds end = std::min(frame.end, scale.to);
    if (end <= start) {
      continue;
    }
    const double length = static_cast<double>(frameDuration(frame.bitsPerSecond));
    auto bar = static_cast<std::size_t>(static_cast<double>(start - scale.from) / barLength);
    double at = static_cast<double>(start - scale.from);
    const double stop = static_cast<double>(end - scale.from);
    while (at < stop && bar < bars) {
      const double barEnd = std::min(stop, static_cast<double>(bar + 1) * barLength);
      counts[bar] += (barEnd - at) / length;
      at = barEnd;
      ++bar;
    }
  }
  for (double& count : counts) {
    count *= static_cast<double>(kSecond) / barLength;
  }
  return counts;
}

// The share of each bar that the modem held the line, 0 to 1.
std::vector<double> heldShare(const std::vector<Hold>& holds, const Scale& scale,
                              std::size_t bars) {
  std::vector<double> shares(bars, 0.0);
  const double barLength = static_cast<double>(scale.to - scale.from) / static_cast<double>(bars);
  for (const Hold& hold : holds) {
    const double start = static_cast<double>(std::max(hold.start, scale.from) - scale.from);
    const double stop = static_cast<double>(std::min(hold.end, scale.to) - scale.from);
    auto bar = static_cast<std::size_t>(std::max(0.0, start) / barLength);
    for (double at = start; at < stop && bar < bars; ++bar) {
      const double barEnd = std::min(stop, static_cast<double>(bar + 1) * barLength);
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
    const double y = base - height * std::min(values[i], ceiling) / ceiling;
    data += " L " + coordinate(kLeft + width * static_cast<double>(i)) + " " + coordinate(y) +
            " L " + coordinate(kLeft + width * static_cast<double>(i + 1)) + " " + coordinate(y);
  }
  return data + " L " + coordinate(kRight) + " " + coordinate(base) + " Z";
}

class Plot {
 public:
  Plot(const TraceFile& trace, const Timeline& timeline, const TimeWindow& window,
       const std::string& source)
      : trace_(trace),
        timeline_(timeline),
        source_(source),
        height_(kHeight + kOddityLine * static_cast<double>(
                                            std::min(timeline.oddities.size(), kMostOddities))),
        svg_(kWidth, height_) {
    scale_.from = window.from;
    scale_.to = window.wholeTrace() || window.to > timeline.end ? timeline.end : window.to;
    if (scale_.to <= scale_.from) {
      scale_.to = scale_.from + kMillisecond;  // an empty window still gets an axis
    }
    whole_ = window.from == 0 && scale_.to == timeline.end;
  }

  std::string draw() {
    svg_.title("Line trace " + source_);
    svg_.rect(0, 0, kWidth, height_, "fill:#ffffff");
    drawTitle();
    drawHolds();
    drawLane(Direction::kTx, kTxTop, kTxHeight, "#1f77b4", "PC to modem (tx), bytes/s");
    drawLane(Direction::kRx, kRxTop, kRxHeight, "#ff7f0e", "modem to PC (rx), bytes/s");
    drawHeldLane();
    drawStages();
    drawMarks();
    drawAxis();
    drawLegend();
    drawOddities();
    return svg_.finish();
  }

 private:
  void drawTitle() {
    svg_.text(kLeft, kTitleY, "kpz line trace: " + source_,
              "font-size:17px;font-weight:bold;fill:#111");
    const std::string span = formatTime(scale_.from) + " to " + formatTime(scale_.to) + " s";
    svg_.text(kLeft, kSubtitleY,
              whole_ ? "the whole trace, " + span + " since power-on"
                     : "window " + span + " since power-on, of " + formatDuration(timeline_.end),
              "font-size:12px;fill:#444");

    std::size_t tx = 0;
    std::size_t rx = 0;
    for (const Frame& frame : trace_.frames) {
      if (frameStart(frame) >= scale_.from && frame.end <= scale_.to) {
        ++(frame.toModem() ? tx : rx);
      }
    }
    std::size_t holds = 0;
    for (const Hold& hold : timeline_.holds) {
      holds += scale_.overlaps(hold.start, hold.end) ? 1u : 0u;
    }
    std::string facts = withThousands(tx) + " bytes to the modem, " + withThousands(rx) +
                        " from it; " + (holds == 0 ? std::string("no") : withThousands(holds)) +
                        (holds == 1 ? " hold" : " holds") + " by XOFF";
    for (const Verdict& verdict : timeline_.verdicts) {
      if (verdict.time >= scale_.from && verdict.time <= scale_.to) {
        facts += "; " + std::string(stageName(verdict.stage)) + " verdict " +
                 describeReport(verdict.byte);
      }
    }

    svg_.text(kLeft, kFactsY, facts, "font-size:12px;fill:#444", "start", "facts");
  }

  void drawHolds() {
    svg_.openGroup("class=\"holds\"");
    for (const Hold& hold : timeline_.holds) {
      if (!scale_.overlaps(hold.start, hold.end)) {
        continue;
      }
      const double x0 = scale_.clampedX(hold.start);
      const double x1 = scale_.clampedX(hold.end);
      const std::string tooltip = "held from " + formatTime(hold.start) + " for " +
                                  formatDuration(hold.end - hold.start) +
                                  (hold.released ? "" : ", never released");
      svg_.rect(x0, kTxTop, std::max(x1 - x0, 0.01), kHeldTop + kHeldHeight - kTxTop, kHoldFill,
                "hold", tooltip);
    }
    svg_.closeGroup();
  }

  void drawLane(Direction direction, double top, double height, const char* colour,
                const std::string& caption) {
    const auto bars = static_cast<std::size_t>((kRight - kLeft) / kBinWidth);
    const std::vector<double> values = bytesPerSecond(trace_, direction, scale_, bars);
    double most = *std::max_element(values.begin(), values.end());
    // The line's capacity in the lane of the PC's bytes, where the stream fills it.
    std::vector<std::pair<const RateSpan*, double>> capacities;
    if (direction == Direction::kTx) {
      for (const RateSpan& span : timeline_.rates) {
        if (scale_.overlaps(span.start, span.end)) {
          const double capacity = static_cast<double>(span.bitsPerSecond) / wire::kFrameBits;
          capacities.emplace_back(&span, capacity);
          most = std::max(most, capacity);
        }
      }
    }
    // Headroom above the highest bar keeps the lane's caption clear of it.
    const double ceiling = niceCeiling(std::max(most * kHeadroom, kLeastCeiling));
    svg_.openGroup(direction == Direction::kTx ? "class=\"lane tx\"" : "class=\"lane rx\"");
    svg_.rect(kLeft, top, kRight - kLeft, height, "fill:none;stroke:#bbb;stroke-width:1");
    for (const double share : {0.5, 1.0}) {
      const double y = top + height * (1 - share);
      svg_.line(kLeft, y, kRight, y, "stroke:#e5e5e5;stroke-width:1");
      svg_.text(kLeft - 6, y + 4, withThousands(static_cast<std::uint64_t>(ceiling * share)),
                kSmallStyle, "end");
    }
    svg_.text(kLeft - 6, top + height + 4, "0", kSmallStyle, "end");
    svg_.path(barsPath(values, top, height, ceiling), std::string("fill:") + colour +
                                                          ";fill-opacity:0.75;stroke:" + colour +
                                                          ";stroke-width:0.6");
    for (const auto& [span, capacity] : capacities) {
      const double y = top + height * (1 - capacity / ceiling);
      svg_.line(scale_.clampedX(span->start), y, scale_.clampedX(span->end), y,
                "stroke:#555;stroke-width:1;stroke-dasharray:4 3", "capacity");
    }
    if (!capacities.empty()) {
      const double capacity = capacities.back().second;
      const std::string label =
          "line capacity at " + withThousands(capacities.back().first->bitsPerSecond) +
          " bps: " + withThousands(static_cast<std::uint64_t>(capacity)) + " bytes/s";
      svg_.text(kRight - 4, top + height * (1 - capacity / ceiling) - 4, label, kSmallStyle, "end");
    }
    drawCaption(top, caption);
    if (direction == Direction::kRx) {
      labelBytes(top, height);
    }
    svg_.closeGroup();
  }

  // A lane's name in its top left corner, on a light ground over the bars.
  // The lane of the PC's bytes has headroom for it; the lower lanes have theirs
  // just above them.
  void drawCaption(double top, const std::string& caption) {
    const double y = top == kTxTop ? top + 13 : top - 4;
    svg_.text(kLeft + 6, y, caption, "font-size:11px;font-weight:bold;fill:#333", "start",
              "lane-caption");
  }

  // In a window with few bytes from the modem, each is named where it ends.
  void labelBytes(double top, double height) {
    std::vector<const Frame*> bytes;
    for (const Frame& frame : trace_.frames) {
      if (!frame.toModem() && frameStart(frame) >= scale_.from && frame.end <= scale_.to) {
        bytes.push_back(&frame);
      }
    }
    if (bytes.empty() || bytes.size() > kMostByteLabels) {
      return;
    }
    LabelRows rows(2);
    for (const Frame* frame : bytes) {
      const std::string label = frame->byte == wire::kXoff  ? "XOFF"
                                : frame->byte == wire::kXon ? "XON"
                                                            : formatByte(frame->byte);
      const double x = scale_.x(frame->end);
      svg_.line(x, top + height - 8, x, top + height, "stroke:#a04000;stroke-width:1");
      const double width = textWidth(label);
      const double start = labelStart(x - width / 2, width);
      const int row = rows.place(start, width);
      if (row >= 0) {
        svg_.text(start, top + height - 12 - kRowHeight * row, label, kSmallStyle, "start",
                  "byte-label");
      }
    }
  }

  void drawHeldLane() {
    const auto bars = static_cast<std::size_t>((kRight - kLeft) / kBinWidth);
    const std::vector<double> shares = heldShare(timeline_.holds, scale_, bars);
    svg_.openGroup("class=\"lane held\"");
    svg_.rect(kLeft, kHeldTop, kRight - kLeft, kHeldHeight, "fill:none;stroke:#bbb;stroke-width:1");
    svg_.path(barsPath(shares, kHeldTop, kHeldHeight, 1.0),
              "fill:#d62728;fill-opacity:0.7;stroke:none");
    svg_.text(kLeft - 6, kHeldTop + 8, "100%", kSmallStyle, "end");
    svg_.text(kLeft - 6, kHeldTop + kHeldHeight + 4, "0", kSmallStyle, "end");
    drawCaption(kHeldTop, "held by the modem (XOFF to XON), share of time");
    // Each hold wide enough to carry it shows how long it lasted.
    for (const Hold& hold : timeline_.holds) {
      if (!scale_.overlaps(hold.start, hold.end)) {
        continue;
      }
      const double x0 = scale_.clampedX(hold.start);
      const double x1 = scale_.clampedX(hold.end);
      const std::string length = formatShortDuration(hold.end - hold.start);
      if (x1 - x0 >= textWidth(length) * kSmallWidth + 4) {
        svg_.text((x0 + x1) / 2, kHeldTop + kHeldHeight - 8, length, "font-size:10px;fill:#fff",
                  "middle", "hold-label");
      }
    }
    svg_.closeGroup();
  }

  // A name for the band: inside its span when it fits, else above it.
  struct StageLabel {
    std::string text;
    double x0 = 0;  // of the span it names
    double x1 = 0;
    int priority = 0;  // 0 is placed first
  };

  static int labelPriority(StageKind kind) {
    if (isImageStream(kind)) {
      return 0;
    }
    switch (kind) {
      case StageKind::kErase:
      case StageKind::kOther:
        return 1;
      case StageKind::kReset:
      case StageKind::kConfiguration:
        return 2;
      case StageKind::kWakeUp:
      case StageKind::kProbe:
      case StageKind::kIdentification:
        return 3;
      default:
        return 4;
    }
  }

  static bool isHandshake(StageKind kind) {
    return kind == StageKind::kWakeUp || kind == StageKind::kProbe ||
           kind == StageKind::kIdentification;
  }

  void drawStages() {
    svg_.openGroup("class=\"stages\"");
    std::vector<StageLabel> above;
    for (const Stage& stage : timeline_.stages) {
      if (!scale_.overlaps(stage.start, stage.end) ||
          (stage.end == stage.start && stage.endFrame == stage.firstFrame)) {
        continue;
      }
      const double x0 = scale_.clampedX(stage.start);
      const double x1 = scale_.clampedX(stage.end);
      const std::string name = stageName(stage.kind);
      const std::string tooltip =
          name + ": from " + formatTime(stage.start) + " for " + formatDuration(stage.duration()) +
          "; tx " + withThousands(stage.txFrames) + ", rx " + withThousands(stage.rxFrames) +
          (stage.note.empty() ? "" : "; " + stage.note);
      svg_.rect(x0, kBandTop, std::max(x1 - x0, 0.5), kBandHeight,
                std::string("fill:") + stageColour(stage.kind) + ";stroke:#fff;stroke-width:0.5",
                "stage", tooltip);
      if (stage.start > scale_.from && stage.start < scale_.to) {
        svg_.line(x0, kBandTop + kBandHeight, x0, kAxisTop,
                  "stroke:#999;stroke-width:0.6;stroke-dasharray:2 3", "stage-boundary");
      }
      if (textWidth(name) + 6 <= x1 - x0) {
        svg_.text((x0 + x1) / 2, kBandTop + 15, name, kLabelStyle, "middle", "stage-label");
        continue;
      }
      // The steps of a handshake too narrow to name one by one share one name.
      StageLabel* last = above.empty() ? nullptr : &above.back();
      if (isHandshake(stage.kind) && last != nullptr && last->text == "handshake" &&
          x0 - last->x1 <= kClusterGap && stage.kind != StageKind::kWakeUp) {
        last->x1 = x1;
        continue;
      }
      above.push_back(
          {isHandshake(stage.kind) ? "handshake" : name, x0, x1, labelPriority(stage.kind)});
    }
    std::stable_sort(above.begin(), above.end(), [](const StageLabel& a, const StageLabel& b) {
      return a.priority < b.priority;
    });
    LabelRows rows(kStageLabelRows);
    for (const StageLabel& label : above) {
      const double middle = (label.x0 + label.x1) / 2;
      const double width = textWidth(label.text);
      const double start = std::max(kLeft, labelStart(middle - width / 2, width));
      const int row = rows.place(start, width);
      if (row < 0) {
        continue;  // the legend still names its colour
      }
      const double y = kStageRowsBottom - kRowHeight * row;
      svg_.text(start, y, label.text, kLabelStyle, "start", "stage-label");
      svg_.line(middle, y + 3, middle, kBandTop, "stroke:#888;stroke-width:0.8");
    }
    svg_.closeGroup();
  }

  // Verdicts first, then the PC's rate changes, in the rows above the lanes.
  void drawMarks() {
    LabelRows rows(kMarkLabelRows);
    svg_.openGroup("class=\"verdicts\"");
    for (const Verdict& verdict : timeline_.verdicts) {
      if (verdict.time < scale_.from || verdict.time > scale_.to) {
        continue;
      }
      const double x = scale_.x(verdict.time);
      const bool good = verdict.byte == wire::kSuccess;
      const char* colour = good ? "#2ca02c" : "#d62728";
      svg_.line(x, kMarkRowsBottom + 2, x, kAxisTop,
                std::string("stroke:") + colour + ";stroke-width:1.6", "verdict");
      const std::string label =
          std::string(stageName(verdict.stage)) + " verdict " + describeReport(verdict.byte);
      placeMark(rows, x, label, std::string("font-size:11px;font-weight:bold;fill:") + colour,
                "verdict-label");
    }
    svg_.closeGroup();

    svg_.openGroup("class=\"rate-changes\"");
    std::string cluster;
    double clusterX = 0;
    double lastX = 0;
    auto flush = [&] {
      if (!cluster.empty()) {
        placeMark(rows, clusterX, cluster + " bps", kLabelStyle, "rate-label");
        cluster.clear();
      }
    };
    for (std::size_t i = 1; i < timeline_.rates.size(); ++i) {
      const RateSpan& span = timeline_.rates[i];
      if (span.start < scale_.from || span.start > scale_.to) {
        continue;
      }
      const double x = scale_.x(span.start);
      svg_.path("M " + coordinate(x - 4) + " " + coordinate(kTxTop - 7) + " L " +
                    coordinate(x + 4) + " " + coordinate(kTxTop - 7) + " L " + coordinate(x) + " " +
                    coordinate(kTxTop) + " Z",
                "fill:#555", "rate-change");
      if (!cluster.empty() && x - lastX > kClusterGap) {
        flush();
      }
      if (cluster.empty()) {
        clusterX = x;
      }
      cluster += (cluster.empty() ? "\u2192 " : " \u2192 ") + withThousands(span.bitsPerSecond);
      lastX = x;
    }
    flush();
    svg_.closeGroup();
  }

  void placeMark(LabelRows& rows, double x, const std::string& label, const std::string& style,
                 const char* cssClass) {
    const double width =
        textWidth(label) * (style.find("bold") != std::string::npos ? kBoldWidth : 1.0);
    const double start = labelStart(x - 2, width);
    const int row = rows.place(start, width);
    if (row < 0) {
      return;
    }
    const double y = kMarkRowsBottom - 4 - kRowHeight * row;
    svg_.text(start, y, label, style, "start", cssClass);
    svg_.line(x, y + 3, x, kMarkRowsBottom + 2, "stroke:#aaa;stroke-width:0.6");
  }

  void drawAxis() {
    svg_.openGroup("class=\"axis\"");
    svg_.line(kLeft, kAxisTop, kRight, kAxisTop, "stroke:#333;stroke-width:1");
    const double from = static_cast<double>(scale_.from) / kSecond;
    const double to = static_cast<double>(scale_.to) / kSecond;
    const double step = tickStep(to - from, 12);
    for (double tick = std::ceil(from / step) * step; tick <= to + step * 1e-9; tick += step) {
      const double x = kLeft + (kRight - kLeft) * (tick - from) / (to - from);
      svg_.line(x, kAxisTop, x, kAxisTop + 5, "stroke:#333;stroke-width:1");
      svg_.text(x, kAxisTop + 17, secondsLabel(tick, step), kSmallStyle, "middle");
    }
    svg_.text((kLeft + kRight) / 2, kAxisTop + 34, "seconds since power-on", kLabelStyle, "middle");
    svg_.closeGroup();
  }

  void drawLegend() {
    svg_.openGroup("class=\"legend\"");
    std::vector<StageKind> shown;
    for (const Stage& stage : timeline_.stages) {
      if (scale_.overlaps(stage.start, stage.end) &&
          std::find(shown.begin(), shown.end(), stage.kind) == shown.end()) {
        shown.push_back(stage.kind);
      }
    }
    double x = kLeft;
    double y = kLegendY;
    auto advance = [&](double width) {
      if (x + width > kRight) {
        x = kLeft;
        y += 18;
      }
    };
    for (const StageKind kind : shown) {
      const std::string name = stageName(kind);
      advance(16 + textWidth(name) + 14);
      svg_.rect(x, y - 10, 12, 12, std::string("fill:") + stageColour(kind));
      svg_.text(x + 16, y, name, kLabelStyle);
      x += 16 + textWidth(name) + 14;
    }
    const std::string held = "held by XOFF";
    advance(16 + textWidth(held) + 14);
    svg_.rect(x, y - 10, 12, 12, std::string(kHoldFill) + ";fill-opacity:0.4");
    svg_.text(x + 16, y, held, kLabelStyle);
    x += 16 + textWidth(held) + 14;
    const std::string verdict = "verdict";
    advance(16 + textWidth(verdict) + 14);
    svg_.line(x + 6, y - 11, x + 6, y + 2, "stroke:#2ca02c;stroke-width:1.6");
    svg_.text(x + 16, y, verdict, kLabelStyle);
    x += 16 + textWidth(verdict) + 14;
    const std::string rate = "the PC's bit rate changes";
    advance(16 + textWidth(rate));
    svg_.path("M " + coordinate(x + 2) + " " + coordinate(y - 9) + " L " + coordinate(x + 10) +
                  " " + coordinate(y - 9) + " L " + coordinate(x + 6) + " " + coordinate(y - 2) +
                  " Z",
              "fill:#555");
    svg_.text(x + 16, y, rate, kLabelStyle);
    svg_.closeGroup();
  }

  // What the summary finds odd, so that the picture does not look well when
  // the line was not.
  void drawOddities() {
    svg_.openGroup("class=\"oddities\"");
    for (std::size_t i = 0; i < std::min(timeline_.oddities.size(), kMostOddities); ++i) {
      const Oddity& odd = timeline_.oddities[i];
      svg_.text(kLeft, kOdditiesY + kOddityLine * static_cast<double>(i),
                "odd: " + odd.what + ": " + withThousands(odd.count) + ", first at " +
                    formatTime(odd.first) + " s",
                "font-size:11px;fill:#b22222", "start", "oddity");
    }
    if (timeline_.oddities.size() > kMostOddities) {
      svg_.text(kRight, kOdditiesY + kOddityLine * static_cast<double>(kMostOddities - 1),
                "and more: kpz-trace summary", "font-size:11px;fill:#b22222", "end", "oddity");
    }
    svg_.closeGroup();
  }

  const TraceFile& trace_;
  const Timeline& timeline_;
  std::string source_;
  double height_;
  SvgDocument svg_;
  Scale scale_;
  bool whole_ = false;
};

}  // namespace

std::string plotSvg(const TraceFile& trace, const Timeline& timeline, const TimeWindow& window,
                    const std::string& source) {
  return Plot(trace, timeline, window, source).draw();
}

}  // namespace kpz::trace
