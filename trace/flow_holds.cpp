/*
 * Turns the modem's XOFF and XON frames into entries of the shared holds list. take expects frames
 * in trace order, and finish closes a hold still open at the end. While held_ is set,
 * holds_.back() is the open hold, so nothing else may append to the list meanwhile.
 */
#include "trace/flow_holds.h"

#include <algorithm>

#include "wire/contract.h"

namespace kpz::trace {

bool FlowHolds::take(const Frame& frame) {
  const bool flowControl =
      !frame.toModem() && honour_ && (frame.byte == wire::kXon || frame.byte == wire::kXoff);
  if (flowControl) {
    if (frame.byte == wire::kXoff && !held_) {
      held_ = true;
      holdStart_ = frame.end;
      holds_.push_back({frame.end, frame.end, false, 0, frame.line});
    } else if (frame.byte == wire::kXon && held_) {
      held_ = false;
      Hold& hold = holds_.back();
      hold.end = frame.end;
      hold.released = true;
      checkFramesSent(hold);
    }
  } else if (frame.toModem() && held_) {
    // A frame begun before the XOFF ended does not count; the rounding allowance makes borderline
    // starts count.
    if (frameStart(frame) + kStampRounding >= holdStart_) {
      ++holds_.back().framesSent;
    }
  }
  return flowControl;
}

void FlowHolds::finish(Nanoseconds end) {
  if (held_) {
    Hold& hold = holds_.back();
    hold.end = std::max(hold.start, end);
    checkFramesSent(hold);
    odd_.add("holds still on when the trace ended", hold.start, hold.line);
  }
}

void FlowHolds::checkFramesSent(const Hold& hold) {
  if (hold.framesSent > kFramesInFlightAfterXoff) {
    odd_.add(
        "frames the PC started while the modem held the line (beyond the one a UART "
        "has already loaded)",
        hold.start, hold.line, hold.framesSent - kFramesInFlightAfterXoff);
  }
}

}  // namespace kpz::trace
