/*
 * Passes received bytes to the interpreter and its output to the line; under the at-chatty fault
 * an answered line also starts a timer that re-arms itself until a deadline.
 */
#include "modem/command_mode.h"

#include <string_view>

#include "modem/modem_timing.h"

namespace kpz::modem {
namespace {

// What the at-chatty fault keeps saying.
constexpr std::string_view kChatter = "\r\nRING\r\n";

}  // namespace

CommandMode::CommandMode(ModemCore& core)
    : core_(core), chatterTimer_(core.scheduler, [this] { chatter(); }) {}

void CommandMode::take(std::uint8_t byte) {
  if (core_.faults.atSilent) {
    return;
  }
  const std::size_t linesBefore = interpreter_.linesAnswered();
  core_.sendText(interpreter_.take(byte));
  if (interpreter_.linesAnswered() != linesBefore && core_.faults.atChattySeconds) {
    chatterUntil_ = core_.scheduler.now() + *core_.faults.atChattySeconds * timing::kSecond;
    // A pending timer is left alone, so a further answered line moves the deadline without
    // delaying the next chatter.
    if (!chatterTimer_.pending()) {
      chatterTimer_.after(timing::kChatterInterval);
    }
  }
}

void CommandMode::chatter() {
  if (core_.scheduler.now() > chatterUntil_) {
    return;
  }
  core_.sendText(kChatter);
  chatterTimer_.after(timing::kChatterInterval);
}

}  // namespace kpz::modem
