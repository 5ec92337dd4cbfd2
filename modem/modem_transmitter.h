// The modem's UART transmitter: frames go out one after another, each at the
// rate it was queued with, and an XON or XOFF goes ahead of anything queued.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::modem {

class ModemTransmitter {
 public:
  ModemTransmitter(pc::Scheduler& scheduler, pc::SerialLine& line)
      : scheduler_(scheduler), line_(line) {}
  // Cancels its pending wake-up; frames already on the wire finish there.
  ~ModemTransmitter() = default;
  ModemTransmitter(const ModemTransmitter&) = delete;
  ModemTransmitter& operator=(const ModemTransmitter&) = delete;

  // A muted transmitter drops everything it is given.
  void mute() { muted_ = true; }

  void send(std::uint8_t byte, pc::LineRate rate);
  // Sends XON or XOFF ahead of the queue. When the opposite one is still
  // waiting to go, it is withdrawn instead: the sender never saw it.
  void sendFlow(std::uint8_t byte, pc::LineRate rate);
  // Drops a flow byte that has not gone out.
  void dropFlow() { flow_.reset(); }

 private:
  struct Outgoing {
    std::uint8_t byte;
    pc::LineRate rate;
  };
  void pump();

  pc::Scheduler& scheduler_;
  pc::SerialLine& line_;
  bool muted_ = false;
  std::deque<Outgoing> queue_;
  std::optional<Outgoing> flow_;
  pc::Nanoseconds freeAt_ = 0;  // when the shift register is free again
  pc::Scheduler::Timer wake_{scheduler_, [this] { pump(); }};
};

}  // namespace kpz::modem
