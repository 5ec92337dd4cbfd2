/*
 * Sends one frame at a time, each at its own rate, with a pending flow byte ahead of the queue.
 * While the line is busy, a single wake-up at freeAt_ resumes the sending.
 */
#include "modem/modem_transmitter.h"

namespace kpz::modem {

void ModemTransmitter::send(std::uint8_t byte, pc::LineRate rate) {
  if (muted_) {
    return;
  }
  queue_.push_back({byte, rate});
  pump();
}

void ModemTransmitter::sendFlow(std::uint8_t byte, pc::LineRate rate) {
  if (muted_) {
    return;
  }
  // An XOFF still unsent when its XON comes cancels out: neither is sent.
  if (flow_) {
    flow_.reset();
    return;
  }
  flow_ = Outgoing{byte, rate};
  pump();
}

// Puts the next frame on the wire once the last one has gone.
void ModemTransmitter::pump() {
  if (wake_.pending() || (!flow_ && queue_.empty())) {
    return;
  }
  if (scheduler_.now() < freeAt_) {
    wake_.at(freeAt_);
    return;
  }
  Outgoing next{};
  if (flow_) {
    next = *flow_;
    flow_.reset();
  } else {
    next = queue_.front();
    queue_.pop_front();
  }
  freeAt_ = line_.transmit(pc::LineSide::kFar, next.byte, next.rate);
  pump();
}

}  // namespace kpz::modem
