/*
 * Writes the picture's text: the title and facts above, the legend below the axis and the oddities
 * at the foot. All of it is read from the page's timeline, frames and scale, and nothing there is
 * changed but the document, so the three functions do not depend on each other's results. The
 * facts and the legend's stages follow the window, while the oddities are those of the timeline as
 * a whole.
 */
#include "trace/plot_text.h"

#include <algorithm>
#include <vector>

#include "trace/number_format.h"
#include "trace/plot_frames.h"
#include "trace/plot_stages.h"

namespace kpz::trace::plot {

void drawTitle(PlotPage& page, const std::string& source, bool whole) {
  page.svg.text(kLeft, kTitleY, "kpz line trace: " + source,
                "font-size:17px;font-weight:bold;fill:#111");
  const std::string span = formatTime(page.scale.from) + " to " + formatTime(page.scale.to) + " s";
  page.svg.text(kLeft, kSubtitleY,
                whole
                    ? "the whole trace, " + span + " since power-on"
                    : "window " + span + " since power-on, of " + formatDuration(page.timeline.end),
                "font-size:12px;fill:#444");

  const std::size_t tx = page.frames.inWindow(Direction::kTx);
  const std::size_t rx = page.frames.inWindow(Direction::kRx);
  std::size_t holds = 0;
  for (const Hold& hold : page.timeline.holds) {
    // A hold that lies only partly in the window counts as a whole one.
    holds += page.scale.overlaps(hold.start, hold.end) ? 1u : 0u;
  }
  // Zero takes the plural, "no holds by XOFF"; only exactly one is "1 hold".
  std::string facts = withThousands(tx) + " bytes to the modem, " + withThousands(rx) +
                      " from it; " + (holds == 0 ? std::string("no") : withThousands(holds)) +
                      (holds == 1 ? " hold" : " holds") + " by XOFF";
  for (const Verdict& verdict : page.timeline.verdicts) {
    if (verdict.time >= page.scale.from && verdict.time <= page.scale.to) {
      facts +=
          "; " + std::string(stageName(verdict.stage)) + " verdict " + describeReport(verdict.byte);
    }
  }

  page.svg.text(kLeft, kFactsY, facts, "font-size:12px;fill:#444", "start", "facts");
}

void drawLegend(PlotPage& page) {
  page.svg.openGroup("class=\"legend\"");
  std::vector<StageKind> shown;
  for (const Stage& stage : page.timeline.stages) {
    // Each kind is listed once, in the order in which it first appears in the window.
    if (page.scale.overlaps(stage.start, stage.end) &&
        std::find(shown.begin(), shown.end(), stage.kind) == shown.end()) {
      shown.push_back(stage.kind);
    }
  }
  double x = kLeft;
  double y = kLegendY;
  // Called before an entry is drawn, with its full width, so that an entry never breaks across
  // lines. It moves x only when it wraps; the caller steps x past the entry afterwards.
  auto advance = [&](double width) {
    if (x + width > kRight) {
      x = kLeft;
      y += 18;
    }
  };
  for (const StageKind kind : shown) {
    const std::string name = stageName(kind);
    // A 12 px swatch, text from 16 px on and a 14 px gap: a name of ten characters takes 16 + 64 +
    // 14 = 94 px. The step after drawing must use the same sum.
    advance(16 + textWidth(name) + 14);
    page.svg.rect(x, y - 10, 12, 12, std::string("fill:") + stageColour(kind));
    page.svg.text(x + 16, y, name, kLabelStyle);
    x += 16 + textWidth(name) + 14;
  }
  const std::string held = "held by XOFF";
  advance(16 + textWidth(held) + 14);
  // kHoldFill already sets an opacity of 0.18; the later declaration wins, which makes the small
  // swatch easier to see.
  page.svg.rect(x, y - 10, 12, 12, std::string(kHoldFill) + ";fill-opacity:0.4");
  page.svg.text(x + 16, y, held, kLabelStyle);
  x += 16 + textWidth(held) + 14;
  const std::string verdict = "verdict";
  advance(16 + textWidth(verdict) + 14);
  page.svg.line(x + 6, y - 11, x + 6, y + 2, "stroke:#2ca02c;stroke-width:1.6");
  page.svg.text(x + 16, y, verdict, kLabelStyle);
  x += 16 + textWidth(verdict) + 14;
  const std::string rate = "the PC's bit rate changes";
  // The last entry needs no gap after it.
  advance(16 + textWidth(rate));
  page.svg.path("M " + coordinate(x + 2) + " " + coordinate(y - 9) + " L " + coordinate(x + 10) +
                    " " + coordinate(y - 9) + " L " + coordinate(x + 6) + " " + coordinate(y - 2) +
                    " Z",
                "fill:#555");
  page.svg.text(x + 16, y, rate, kLabelStyle);
  page.svg.closeGroup();
}

void drawOddities(PlotPage& page) {
  page.svg.openGroup("class=\"oddities\"");
  for (std::size_t i = 0; i < std::min(page.timeline.oddities.size(), kMostOddities); ++i) {
    const Oddity& odd = page.timeline.oddities[i];
    page.svg.text(kLeft, kOdditiesY + kOddityLine * static_cast<double>(i),
                  "odd: " + odd.what + ": " + withThousands(odd.count) + ", first at " +
                      formatTime(odd.first) + " s",
                  "font-size:11px;fill:#b22222", "start", "oddity");
  }
  // Set at the right end of the last listed oddity's line, 606 + 3 * 16 = 654, so it adds no line
  // to the page.
  if (page.timeline.oddities.size() > kMostOddities) {
    page.svg.text(kRight, kOdditiesY + kOddityLine * static_cast<double>(kMostOddities - 1),
                  "and more: kpz-trace summary", "font-size:11px;fill:#b22222", "end", "oddity");
  }
  page.svg.closeGroup();
}

}  // namespace kpz::trace::plot
