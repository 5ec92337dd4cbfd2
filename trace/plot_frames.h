// What the timeline picture takes from the frames, gathered frame by frame as
// they come with none kept: the bytes per second each way, bar by bar over the
// window (each frame counted in the bars it overlaps, in proportion), the
// frames each way wholly inside the window, and the modem's bytes there while
// they are few enough to be named one by one. The window's scale must be known
// first: a picture's reader works out the timeline in a pass of its own.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "trace/plot_layout.h"
#include "trace/trace_reader.h"

namespace kpz::trace::plot {

inline constexpr std::size_t kMostByteLabels = 40;  // bytes to the PC labelled one by one
inline constexpr double kBinWidth = 2;              // px of time axis per bar of the lanes
inline constexpr auto kBars = static_cast<std::size_t>((kRight - kLeft) / kBinWidth);

class PlotFrames : public TraceSink {
 public:
  explicit PlotFrames(const Scale& scale);

  void frame(const Frame& frame) override;
  void comment(Comment /*comment*/) override {}

  // Bytes per second of one direction, bar by bar.
  std::vector<double> bytesPerSecond(Direction direction) const;
  // The frames each way wholly inside the window.
  std::size_t inWindow(Direction direction) const;
  // The modem's bytes wholly inside the window, in order; empty when there
  // are more than kMostByteLabels of them.
  const std::vector<Frame>& modemBytes() const { return modemBytes_; }

 private:
  Scale scale_;
  double barLength_;
  std::array<std::vector<double>, 2> counts_;
  std::array<std::size_t, 2> inWindow_{};
  std::vector<Frame> modemBytes_;
};

}  // namespace kpz::trace::plot
