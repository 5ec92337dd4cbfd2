// The new firmware's command interpreter: it echoes every byte it receives and
// answers each line ended by a carriage return with "\r\nOK\r\n", or with
// "\r\nERROR\r\n" when the line does not start with "AT". Line feeds are
// echoed but are no part of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kpz::modem {

inline constexpr std::string_view kOkAnswer = "\r\nOK\r\n";
inline constexpr std::string_view kErrorAnswer = "\r\nERROR\r\n";

class CommandInterpreter {
 public:
  // Takes one received byte and returns what goes back: its echo, then the
  // answer when the byte ends a line.
  std::string take(std::uint8_t byte);
  std::size_t linesAnswered() const { return linesAnswered_; }

 private:
  // Only the start of a line decides the answer, so that is all that is kept.
  std::string start_;
  std::size_t linesAnswered_ = 0;
};

}  // namespace kpz::modem
