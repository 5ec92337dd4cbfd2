/*
 * Turns each received byte into its echo and a carriage return also into the answer, judged from
 * the first two bytes, at most, of the line it ends.
 */
#include "modem/command_interpreter.h"

namespace kpz::modem {

namespace {
constexpr std::uint8_t kCarriageReturn = '\r';
constexpr std::uint8_t kLineFeed = '\n';
constexpr std::string_view kCommandPrefix = "AT";
}  // namespace

std::string CommandInterpreter::take(std::uint8_t byte) {
  std::string out(1, static_cast<char>(byte));
  if (byte == kCarriageReturn) {
    out += start_.starts_with(kCommandPrefix) ? kOkAnswer : kErrorAnswer;
    start_.clear();
    ++linesAnswered_;
  } else if (byte != kLineFeed && start_.size() < kCommandPrefix.size()) {
    start_ += static_cast<char>(byte);
  }
  return out;
}

}  // namespace kpz::modem
