#include "host/record/line_feed.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace kpz::host {

void LineFeed::frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                           pc::Nanoseconds end) {
  // The frames that ended by now go before it. (A frame may be told ahead of
  // its start, when the far end books a burst at once.)
  handEnded(now_());
  trace::Frame frame;
  frame.end = end;
  frame.bitsPerSecond = rate.bitsPerSecond();
  frame.byte = byte;
  frame.direction = from == pc::LineSide::kPc ? trace::Direction::kTx : trace::Direction::kRx;
  // After those that end at the same time, as they were told first.
  const auto at = std::upper_bound(
      onWire_.begin(), onWire_.end(), end,
      [](pc::Nanoseconds time, const trace::Frame& other) { return time < other.end; });
  onWire_.insert(at, frame);
  pcFrames_ += from == pc::LineSide::kPc ? 1 : 0;
}

void LineFeed::settingsChanged(pc::LineSide side, pc::LineRate rate, pc::LineFormat /*format*/) {
  if (side != pc::LineSide::kPc) {
    return;
  }
  const pc::Nanoseconds now = now_();
  handEnded(now);
  // As the machine's UART writes it into a trace.
  trace::Comment comment;
  comment.text = "UART divisor " + std::to_string(rate.divisor) + ", " +
                 std::to_string(rate.bitsPerSecond()) + " bps";
  comment.time = now;
  comment.nextFrame = handed_;
  sink_.comment(std::move(comment));
}

void LineFeed::finish(pc::Nanoseconds end) {
  handEnded(end);
  onWire_.clear();
}

void LineFeed::handEnded(pc::Nanoseconds time) {
  std::size_t ended = 0;
  for (; ended < onWire_.size() && onWire_[ended].end <= time; ++ended) {
    trace::Frame& frame = onWire_[ended];
    frame.line = ++handed_;
    sink_.frame(frame);
  }
  onWire_.erase(onWire_.begin(), onWire_.begin() + static_cast<std::ptrdiff_t>(ended));
}

void LineObservers::frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                                pc::Nanoseconds end) {
  for (pc::LineObserver* observer : observers_) {
    observer->frameOnWire(from, byte, rate, end);
  }
}

void LineObservers::settingsChanged(pc::LineSide side, pc::LineRate rate, pc::LineFormat format) {
  for (pc::LineObserver* observer : observers_) {
    observer->settingsChanged(side, rate, format);
  }
}

}  // namespace kpz::host
