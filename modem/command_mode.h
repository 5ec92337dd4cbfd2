// The new firmware once it has started: its command interpreter on the line
// at the user's rate, and the faults that make it never answer or talk on.
#pragma once

#include <cstdint>

#include "modem/command_interpreter.h"
#include "modem/modem_core.h"
#include "sim/scheduler.h"

namespace kpz::modem {

class CommandMode {
 public:
  explicit CommandMode(ModemCore& core);

  void take(std::uint8_t byte);

 private:
  void chatter();

  ModemCore& core_;
  CommandInterpreter interpreter_;
  pc::Nanoseconds chatterUntil_ = 0;
  pc::Scheduler::Timer chatterTimer_;
};

}  // namespace kpz::modem
