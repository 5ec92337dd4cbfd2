/*
 * Spreads each frame over the bars of the window as parts of a frame, and turns those sums into
 * rates only when asked for them. frame() does two separate jobs for each frame: it counts those
 * wholly inside the window, and adds whatever part lies inside to the bars. The getters give what
 * has been gathered so far, so they belong after the last frame.
 */
#include "trace/plot_frames.h"

#include <algorithm>

namespace kpz::trace::plot {

namespace {

std::size_t side(Direction direction) {
  return direction == Direction::kTx ? 0 : 1;
}

}  // namespace

PlotFrames::PlotFrames(const Scale& scale)
    : scale_(scale),
      barLength_(static_cast<double>(scale.to - scale.from) / static_cast<double>(kBars)),
      counts_{std::vector<double>(kBars, 0.0), std::vector<double>(kBars, 0.0)} {}

void PlotFrames::frame(const Frame& frame) {
  if (frameStart(frame) >= scale_.from && frame.end <= scale_.to) {
    const std::size_t count = ++inWindow_[frame.toModem() ? 0 : 1];
    // Past the most that are named, none is.
    if (!frame.toModem() && count <= kMostByteLabels) {
      modemBytes_.push_back(frame);
    } else if (!frame.toModem()) {
      // The 41st byte empties the list; the count goes on rising, so the list stays empty.
      modemBytes_.clear();
    }
  }
  const Nanoseconds start = std::max(frameStart(frame), scale_.from);
  const Nanoseconds end = std::min(frame.end, scale_.to);
  if (end <= start) {
    return;
  }
  std::vector<double>& counts = counts_[side(frame.direction)];
  const double length = static_cast<double>(frameDuration(frame.bitsPerSecond));
  auto bar = static_cast<std::size_t>(static_cast<double>(start - scale_.from) / barLength_);
  double at = static_cast<double>(start - scale_.from);
  const double stop = static_cast<double>(end - scale_.from);
  while (at < stop && bar < kBars) {
    const double barEnd = std::min(stop, static_cast<double>(bar + 1) * barLength_);
    // A frame of 200 us that meets a bar's end after 50 us adds 0.25 here and 0.75 to the next
    // bar.
    counts[bar] += (barEnd - at) / length;
    at = barEnd;
    ++bar;
  }
}

std::vector<double> PlotFrames::bytesPerSecond(Direction direction) const {
  std::vector<double> rates = counts_[side(direction)];
  for (double& rate : rates) {
    // With bars of 50 ms, 3 frames in a bar make 3 * 20 = 60 bytes per second.
    rate *= static_cast<double>(kSecond) / barLength_;
  }
  return rates;
}

std::size_t PlotFrames::inWindow(Direction direction) const {
  return inWindow_[direction == Direction::kTx ? 0 : 1];
}

}  // namespace kpz::trace::plot
