// The modem's flow-control holds, as the timeline follows them: a hold runs
// from the end of the modem's XOFF to the end of its XON, or to the trace's
// end when no XON comes, and counts the frames the PC started meanwhile
// beyond the one a UART may already have loaded. XON and XOFF are flow
// control only once the holds are honoured (from the first image stream on,
// or throughout a trace without a handshake); before, they are data.
#pragma once

#include <vector>

#include "trace/line_checks.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

class FlowHolds {
 public:
  FlowHolds(std::vector<Hold>& holds, OddityLog& odd) : holds_(holds), odd_(odd) {}

  void honour() { honour_ = true; }
  // Follows a frame; true when it is flow control, which belongs to no stage's
  // exchange.
  bool take(const Frame& frame);
  // Whether a hold is on: the PC's frames then count against it.
  bool holding() const { return held_; }
  // A hold still on when the trace ends lasts to `end`.
  void finish(Nanoseconds end);

 private:
  void checkFramesSent(const Hold& hold);

  std::vector<Hold>& holds_;
  OddityLog& odd_;
  bool honour_ = false;
  bool held_ = false;
  Nanoseconds holdStart_ = 0;
};

}  // namespace kpz::trace
