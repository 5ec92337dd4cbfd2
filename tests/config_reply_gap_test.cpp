// The quiet spell that ends a reply counts from the modem's last byte, however
// long the line was and however much of its echo waited in RxRing when the
// line had gone out: 18 ticks after the last reply byte, 9 when the modem says
// nothing, at every rate and on the short way and the general path alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/download_support.h"

namespace kpz::testing {
namespace {

constexpr double kTick = 65536.0 / 1193182.0;  // seconds

// Lines of 1 to 79 characters, the longest the line buffer holds.
const std::vector<int> kLengths = {1, 3, 14, 15, 30, 45, 60, 78, 79};

std::string lineOf(int length) {
  std::string line = "AT";
  for (int index = 2; index < length; ++index) {
    line.push_back(static_cast<char>('A' + index % 26));
  }
  return line.substr(0, static_cast<std::size_t>(length));
}

// The gaps before each line but the first, in ticks: from the modem's last
// byte before it (or the end of the line before, when the modem sent none
// after it) to the line's first byte.
std::vector<double> gapsBeforeLines(const KpzRun& result) {
  const std::size_t download = expectedToModem().size();
  std::vector<double> gaps;
  std::size_t sent = 0;
  bool lineEnded = false;
  double quietSince = 0;
  for (const trace::Frame& frame : result.trace) {
    if (!frame.toModem()) {
      if (sent > download) {
        quietSince = frame.seconds();
      }
      continue;
    }
    if (++sent <= download) {
      continue;
    }
    if (lineEnded) {
      gaps.push_back((frame.seconds() - quietSince) / kTick);
    }
    lineEnded = frame.byte == '\r';
    if (lineEnded) {
      quietSince = frame.seconds();
    }
  }
  return gaps;
}

TEST(ConfigReplyGap, CountsFromTheModemsLastByteForEveryLineAndRate) {
  std::string file;
  for (const int length : kLengths) {
    file += lineOf(length) + "\r\n";
  }
  file += "ATZ\r\n";
  const std::size_t expectedGaps = kLengths.size();

  // The wait starts when the line's carriage return is queued: the line's
  // last byte ends up to 12 frames later when the modem says nothing (10 in
  // TxRing, one in THR, one shifting). A tick edge may come just after the
  // wait starts, so the spell lasts from one tick less than its count; the
  // next line's first byte ends one frame after it.
  struct Reply {
    const char* fault;  // none: the modem echoes and answers
    double ticks;
    int framesBefore;  // between the wait's start and the end it is measured from
  };
  const Reply replies[] = {{"", 18, 0}, {"--modem-fault=at-silent", 9, 12}};
  const std::vector<std::string> binaries = {KPZ_BINARY,
#ifdef KPZ_GENERAL_PATH_BINARY
                                             KPZ_GENERAL_PATH_BINARY
#endif
  };
  for (const std::string& binary : binaries) {
    for (const int rate : {9600, 19200, 38400, 57600, 115200}) {
      const double frameTicks = 10.0 / rate / kTick;
      for (const Reply& reply : replies) {
        SCOPED_TRACE(binary + " " + std::to_string(rate) + " " + reply.fault);
        ScratchDirectory directory;
        directory.write("mrk.cfg", file);
        std::vector<std::string> switches = {"/q", "/b=" + std::to_string(rate)};
        if (*reply.fault != '\0') {
          switches.emplace_back(reply.fault);
        }
        const KpzRun result = runKpz(switches, "", &directory, binary);
        ASSERT_EQ(result.run.exitCode, 0) << result.run.err;
        const std::vector<double> gaps = gapsBeforeLines(result);
        ASSERT_EQ(gaps.size(), expectedGaps);
        for (std::size_t line = 0; line < gaps.size(); ++line) {
          SCOPED_TRACE("after the line of " + std::to_string(kLengths[line]) + " characters");
          EXPECT_GT(gaps[line], reply.ticks - 1 - reply.framesBefore * frameTicks);
          EXPECT_LT(gaps[line], reply.ticks + 2 * frameTicks);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kpz::testing
