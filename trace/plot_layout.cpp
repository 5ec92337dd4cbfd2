/*
 * Finds the round steps and free places that scales and labels need, and draws the time axis.
 * tickStep() and niceCeiling() work alike: they take the power of ten at or below a value and try
 * rising multiples of it until one is large enough. Both axis and ticks need a window longer than
 * zero, as its length is divided by and its logarithm taken.
 */
#include "trace/plot_layout.h"

#include <cmath>
#include <cstdio>

namespace kpz::trace::plot {

namespace {

// A tick step of 1, 2 or 5 times a power of ten giving at most about `ticks` ticks.
double tickStep(double span, int ticks) {
  const double rough = span / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double step : {1.0, 2.0, 5.0, 10.0}) {
    // For 30 s and 12 ticks, rough is 2.5 and power 1, so the step is 5.
    if (step * power >= rough) {
      return step * power;
    }
  }
  return 10 * power;
}

std::string secondsLabel(double seconds, double step) {
  // A step of 0.5 gives one decimal, 0.02 two, 5 none. The 1e-9 keeps a rounding error in the
  // logarithm from adding another.
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  char text[40];
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  return text;
}

}  // namespace

int LabelRows::place(double x, double width) {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    std::vector<std::pair<double, double>>& taken = rows_[row];
    // Spans exactly kLabelGap apart still count as clear.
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

double niceCeiling(double value) {
  if (value <= 0) {
    return 1;
  }
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double step : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
    // The slack lets 10000.5 keep a ceiling of 10000 instead of jumping to 12000.
    if (step * power >= value * 0.9999) {
      return step * power;
    }
  }
  return 10 * power;
}

void drawAxis(PlotPage& page) {
  page.svg.openGroup("class=\"axis\"");
  page.svg.line(kLeft, kAxisTop, kRight, kAxisTop, "stroke:#333;stroke-width:1");
  const double from = static_cast<double>(page.scale.from) / kSecond;
  const double to = static_cast<double>(page.scale.to) / kSecond;
  const double step = tickStep(to - from, 12);
  // Starts at the first multiple of the step inside the window; the slack at the end saves a last
  // tick that repeated adding has pushed slightly past it.
  for (double tick = std::ceil(from / step) * step; tick <= to + step * 1e-9; tick += step) {
    const double x = kLeft + (kRight - kLeft) * (tick - from) / (to - from);
    page.svg.line(x, kAxisTop, x, kAxisTop + 5, "stroke:#333;stroke-width:1");
    page.svg.text(x, kAxisTop + 17, secondsLabel(tick, step), kSmallStyle, "middle");
  }
  page.svg.text((kLeft + kRight) / 2, kAxisTop + 34, "seconds since power-on", kLabelStyle,
                "middle");
  page.svg.closeGroup();
}

}  // namespace kpz::trace::plot
