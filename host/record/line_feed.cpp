#include "host/record/line_feed.h"

#include <algorithm>
#include <string>

namespace kpz::host {

void LineFeed::frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                           pc::Nanoseconds end) {
  pcFrames_ += from == pc::LineSide::kPc ? 1 : 0;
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
  // What the sink does with a frame may ask for the frames again (the progress
  // it tells reaches the log, which catches up first): the outer call hands
  // them on.
  if (handing_) {
    return;
  }
  handing_ = true;
  while (!onWire_.empty() && onWire_.front().end <= time) {
    trace::Frame frame = onWire_.front();
    onWire_.pop_front();
    frame.line = ++handed_;
    sink_.frame(frame);
  }
  handing_ = false;
}

}  // namespace kpz::host
