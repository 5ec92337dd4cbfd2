/*
 * Draws the band in two passes. The first walks the stages in order, draws each span and boundary,
 * and writes a name at once if it fits inside; the names that do not fit are collected. The second
 * sorts those by priority and places them in the rows above the band, so that when room runs out
 * the least important names are the ones lost.
 */
#include "trace/plot_stages.h"

#include <algorithm>
#include <string>
#include <vector>

#include "trace/number_format.h"

namespace kpz::trace::plot {

namespace {

constexpr int kStageLabelRows = 3;

// A name for the band: inside its span when it fits, else above it.
struct StageLabel {
  std::string text;
  double x0 = 0;  // of the span it names
  double x1 = 0;
  int priority = 0;  // 0 is placed first
};

// A lower number is placed earlier and so has the better chance of a row; kinds not listed go
// last.
int labelPriority(StageKind kind) {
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

bool isHandshake(StageKind kind) {
  return kind == StageKind::kWakeUp || kind == StageKind::kProbe ||
         kind == StageKind::kIdentification;
}

}  // namespace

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
  // Reached only by a value that is none of the kinds above. Without a default, a compiler can
  // warn of a kind left out of the switch.
  return "#fc9272";
}

void drawStages(PlotPage& page) {
  page.svg.openGroup("class=\"stages\"");
  std::vector<StageLabel> above;
  for (const Stage& stage : page.timeline.stages) {
    // A stage with neither duration nor frames is left out; one with frames but no duration is
    // still drawn, as a sliver 0.5 px wide.
    if (!page.scale.overlaps(stage.start, stage.end) ||
        (stage.end == stage.start && stage.endFrame == stage.firstFrame)) {
      continue;
    }
    const double x0 = page.scale.clampedX(stage.start);
    const double x1 = page.scale.clampedX(stage.end);
    const std::string name = stageName(stage.kind);
    const std::string tooltip =
        name + ": from " + formatTime(stage.start) + " for " + formatDuration(stage.duration()) +
        "; tx " + withThousands(stage.txFrames) + ", rx " + withThousands(stage.rxFrames) +
        (stage.note.empty() ? "" : "; " + stage.note);
    page.svg.rect(x0, kBandTop, std::max(x1 - x0, 0.5), kBandHeight,
                  std::string("fill:") + stageColour(stage.kind) + ";stroke:#fff;stroke-width:0.5",
                  "stage", tooltip);
    // Only a start strictly inside the window gets a boundary; a clamped one would draw a false
    // line at the lanes' edge.
    if (stage.start > page.scale.from && stage.start < page.scale.to) {
      page.svg.line(x0, kBandTop + kBandHeight, x0, kAxisTop,
                    "stroke:#999;stroke-width:0.6;stroke-dasharray:2 3", "stage-boundary");
    }
    // A name of five characters takes 5 * 6.4 = 32 px and so needs a span of at least 38.
    if (textWidth(name) + 6 <= x1 - x0) {
      page.svg.text((x0 + x1) / 2, kBandTop + 15, name, kLabelStyle, "middle", "stage-label");
      continue;
    }
    // The steps of a handshake too narrow to name one by one share one name.
    StageLabel* last = above.empty() ? nullptr : &above.back();
    // A wake-up begins a new label, so two handshakes in a row keep a name each. The pointer is
    // used only before the next push, which may move the elements.
    if (isHandshake(stage.kind) && last != nullptr && last->text == "handshake" &&
        x0 - last->x1 <= kClusterGap && stage.kind != StageKind::kWakeUp) {
      last->x1 = x1;
      continue;
    }
    above.push_back(
        {isHandshake(stage.kind) ? "handshake" : name, x0, x1, labelPriority(stage.kind)});
  }
  // Stable, so that labels of equal priority are still placed in the order of their stages.
  std::stable_sort(above.begin(), above.end(), [](const StageLabel& a, const StageLabel& b) {
    return a.priority < b.priority;
  });
  LabelRows rows(kStageLabelRows);
  for (const StageLabel& label : above) {
    const double middle = (label.x0 + label.x1) / 2;
    const double width = textWidth(label.text);
    // Centred over the span, then kept on the page: a label 60 px wide around x 90 would start at
    // 60 and is moved to 80.
    const double start = std::max(kLeft, labelStart(middle - width / 2, width));
    const int row = rows.place(start, width);
    if (row < 0) {
      continue;  // the legend still names its colour
    }
    const double y = kStageRowsBottom - kRowHeight * row;
    page.svg.text(start, y, label.text, kLabelStyle, "start", "stage-label");
    // The leader starts from the span's middle, even where the label was moved aside.
    page.svg.line(middle, y + 3, middle, kBandTop, "stroke:#888;stroke-width:0.8");
  }
  page.svg.closeGroup();
}

}  // namespace kpz::trace::plot
