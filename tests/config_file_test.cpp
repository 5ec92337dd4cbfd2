// The configuration file after a successful download: what goes on the wire
// for each kind of line, what the user sees, and when the file is left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/download_support.h"

namespace kpz::testing {
namespace {

const std::string kRunnerLines =
    "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";

// The new firmware echoes each byte and answers each line.
std::string modemAnswers(const std::string& sent) {
  std::string shown;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    shown.push_back(sent[i]);
    if (sent[i] == '\r') {
      const bool command = sent.compare(lineStart, 2, "AT") == 0;
      shown += command ? "\r\nOK\r\n" : "\r\nERROR\r\n";
      lineStart = i + 1;
    }
  }
  return shown;
}

struct ConfigCase {
  const char* name;
  std::string file;
  std::string sent;  // the bytes the modem receives after the modem code
};

std::string quietDownloadWith(const std::string& echo) {
  return std::string(kLookingForModem) + kWaitingForReset + kLookingForModem + kRunnerLines + echo +
         kSuccessMessage;
}

TEST(ConfigFile, EachLineGoesOutWholeWithOneCarriageReturn) {
  const std::string line79 = "AT" + std::string(77, 'S');
  const std::string line200 = "AT" + std::string(198, 'L');
  // The reading rules line by line are the runner's own tests; these are the
  // cases whose mends a user sees.
  const std::vector<ConfigCase> cases = {
      {"lines ending in CR LF, the last without line end", "ATZ\r\nHELLO\r\nAT&F",
       "ATZ\rHELLO\rAT&F\r"},
      {"79 characters, then a line end", line79 + "\r\nATI\r\n", line79 + "\rATI\r"},
      {"a line longer than the buffer", line200 + "\r\n", line200 + "\r"},
      {"a zero byte inside a line", std::string("AT\0Z\r\n", 6), std::string("AT\0Z\r", 5)},
      {"an empty file", "", ""},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory directory;
    directory.write("mrk.cfg", c.file);
    // The modem's answers as the program writes them, carriage returns and all.
    const KpzRun result = runKpz({"--raw-output", "/q"}, "", &directory);
    ASSERT_EQ(result.run.exitCode, 0) << result.run.err;

    const std::string sent = bytesSent(result.trace, true);
    const std::size_t download = expectedToModem().size();
    ASSERT_GE(sent.size(), download);
    EXPECT_EQ(sent.substr(download), c.sent);
    EXPECT_EQ(result.run.out, quietDownloadWith(modemAnswers(c.sent)));
    EXPECT_EQ(result.run.err, "") << "every line went out";
  }
}

// The modem echoes what it receives, so a Ctrl-S in the file comes back as
// XOFF and stops the line for good. The program leaves the rest of the file
// unsent without a word; standard error names the first line that did not go
// out whole. The download's exit code stays 0.
TEST(ConfigFile, ALineTheModemHoldsUpIsNamed) {
  const std::string longLine = "AT" + std::string(30, 'L');
  const std::vector<ConfigCase> cases = {
      // The line's own tail has left before its echoed Ctrl-S is back.
      {"the line after a Ctrl-S", "ATS0=1\x13X\r\nATZ\r\nATI\r\n", "ATS0=1\x13X\r"},
      // More than ten bytes wait: the runner gives up there and reads no further.
      {"a long line after a Ctrl-S", "AT\x13\r\n" + longLine + "\r\nATI\r\n", "AT\x13\r"},
      {"a Ctrl-S on the last line", "ATZ\r\nAT\x13\r\n", "ATZ\rAT\x13\r"},
  };
  const std::string says[] = {
      "kpz: mrk.cfg: line 2 (\"ATZ\") could not be sent whole: the modem holds the line stopped "
      "with XOFF",
      "kpz: mrk.cfg: line 2 (\"" + longLine + "\") could not be sent whole",
      "",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ConfigCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ScratchDirectory directory;
    directory.write("mrk.cfg", c.file);
    const KpzRun result = runKpz({"/q"}, "", &directory);
    EXPECT_EQ(result.run.exitCode, 0);
    EXPECT_EQ(bytesSent(result.trace, true).substr(expectedToModem().size()), c.sent);
    if (says[i].empty()) {
      EXPECT_EQ(result.run.err, "");
    } else {
      EXPECT_EQ(result.run.err.rfind(says[i], 0), 0u) << result.run.err;
    }
  }
}

// The lines and the echo do not depend on the display: with it on they follow
// the empty line that ends the download's screen.
TEST(ConfigFile, RunsTheSameWithTheDisplayOn) {
  ScratchDirectory directory;
  directory.write("mrk.cfg", "ATZ\r\n");
  const KpzRun result = runKpz({"--raw-output", "/p"}, "", &directory);
  ASSERT_EQ(result.run.exitCode, 0) << result.run.err;
  const std::string tail =
      "\n  Modem Calculating CRC...\n\n" + kRunnerLines + modemAnswers("ATZ\r") + kSuccessMessage;
  ASSERT_GE(result.run.out.size(), tail.size());
  EXPECT_EQ(result.run.out.substr(result.run.out.size() - tail.size()), tail);
}

// A modem that says nothing only shortens each line's wait; every line still goes.
TEST(ConfigFile, SilentModemStillGetsEveryLine) {
  ScratchDirectory directory;
  directory.write("mrk.cfg", "ATZ\r\nATE0\r\nATS0=1\r\n");
  const KpzRun result = runKpz({"/q", "--modem-fault=at-silent"}, "", &directory);
  ASSERT_EQ(result.run.exitCode, 0) << result.run.err;
  EXPECT_EQ(result.run.out, quietDownloadWith(""));
  const std::string sent = bytesSent(result.trace, true);
  EXPECT_EQ(sent.substr(expectedToModem().size()), "ATZ\rATE0\rATS0=1\r");
  EXPECT_EQ(result.run.err, "");
}

// A modem that keeps talking holds each line back until it has been quiet for
// a while, so no line is sent while the last one's answer is still coming.
TEST(ConfigFile, ChattyModemIsHeardOutBeforeTheNextLine) {
  ScratchDirectory directory;
  directory.write("mrk.cfg", "ATZ\r\nATI\r\n");
  const KpzRun result = runKpz({"/q", "--modem-fault=at-chatty=3"}, "", &directory);
  ASSERT_EQ(result.run.exitCode, 0) << result.run.err;
  const auto& trace = result.trace;
  const std::size_t download = expectedToModem().size();
  std::size_t sentCount = 0;
  double firstLineEnd = 0;
  double secondLineStart = 0;
  double lastReplyBeforeSecond = 0;
  for (const auto& frame : trace) {
    if (frame.toModem()) {
      ++sentCount;
      if (sentCount == download + 4)
        firstLineEnd = frame.seconds();
      if (sentCount == download + 5)
        secondLineStart = frame.seconds();
    } else if (firstLineEnd > 0 && secondLineStart == 0) {
      lastReplyBeforeSecond = frame.seconds();
    }
  }
  ASSERT_GT(secondLineStart, 0);
  EXPECT_GT(lastReplyBeforeSecond - firstLineEnd, 2.5);
  // At least 18 ticks of quiet lie between the end of the answer and the next line.
  EXPECT_GT(secondLineStart - lastReplyBeforeSecond, 17 * 0.0549);
}

// The file is sent only after a successful download.
TEST(ConfigFile, LeftAloneWhenTheDownloadFails) {
  ScratchDirectory directory;
  directory.write("mrk.cfg", "ATZ\r\n");
  const KpzRun result = runKpz({"/q", "--modem-fault=modem-verdict=25"}, "", &directory);
  EXPECT_EQ(result.run.exitCode, 25);
  EXPECT_EQ(result.run.out, std::string(kLookingForModem) + kWaitingForReset + kLookingForModem +
                                "  ERROR(25) Modem reports bad CRC\n");
  EXPECT_EQ(bytesSent(result.trace, true).size(), expectedToModem().size());
}

}  // namespace
}  // namespace kpz::testing
