/*
 * Feeds strings byte by byte through an interpreter and compares everything it returns with the
 * expected echo and answers.
 */
#include "modem/command_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpz::modem {
namespace {

std::string feed(CommandInterpreter& interpreter, std::string_view input) {
  std::string out;
  for (const char c : input) {
    out += interpreter.take(static_cast<std::uint8_t>(c));
  }
  return out;
}

TEST(CommandInterpreter, EchoesAndAnswersEachLine) {
  struct Case {
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"AT\r", "AT\r\r\nOK\r\n"},
      {"ATZ&F S0=1\r", "ATZ&F S0=1\r\r\nOK\r\n"},
      {"\r", "\r\r\nERROR\r\n"},
      {"A\r", "A\r\r\nERROR\r\n"},
      {"at\r", "at\r\r\nERROR\r\n"},
      {"XAT\r", "XAT\r\r\nERROR\r\n"},
      // A line feed is echoed but starts no line; nothing is answered without a CR.
      {"\nAT\r", "\nAT\r\r\nOK\r\n"},
      {"ATH", "ATH"},
      {"AT\rBAD\rAT\r", "AT\r\r\nOK\r\nBAD\r\r\nERROR\r\nAT\r\r\nOK\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    CommandInterpreter interpreter;
    EXPECT_EQ(feed(interpreter, c.input), c.output);
  }
}

TEST(CommandInterpreter, LongLinesAndBinaryBytesAreEchoedAsTheyCame) {
  CommandInterpreter interpreter;
  std::string line = "AT";
  for (int i = 0; i < 1000; ++i) {
    // A carriage return would end the line early, so the value 13 is replaced by a zero byte; 1000
    // steps run through the other byte values more than three times.
    line += static_cast<char>(i % 256 == '\r' ? 0 : i % 256);
  }
  EXPECT_EQ(feed(interpreter, line), line);
  // The 1000 further bytes have not displaced the two kept from the start of the line, so the
  // answer is still OK.
  EXPECT_EQ(feed(interpreter, "\r"), "\r\r\nOK\r\n");
  EXPECT_EQ(interpreter.linesAnswered(), 1u);
}

}  // namespace
}  // namespace kpz::modem
