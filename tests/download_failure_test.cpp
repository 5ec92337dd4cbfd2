// Every way a download can end badly, driven by the simulated modem's faults:
// the final message, the lines before it and the exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/fault_records.h"
#include "tests/download_support.h"

namespace kpz::testing {
namespace {

// Quiet runs, so that standard output holds only the handshake and reset lines
// of the stages that ran, and the final message.
struct FailureCase {
  std::vector<std::string> options;
  int stagesReached;  // 1: the first handshake; 2: up to the reset pause; 3: the second handshake
  std::string message;
  int exitCode;
};

std::string stageLines(int stagesReached) {
  std::string lines = kLookingForModem;
  if (stagesReached >= 2) {
    lines += kWaitingForReset;
  }
  if (stagesReached >= 3) {
    lines += kLookingForModem;
  }
  return lines;
}

const std::string kHandshakeFailed = "  ERROR(15) Handshake failed\n";
const std::string kNotResponding = "  ERROR(13) Modem not responding\n";
// The default text, for codes without a message of their own (32 among them).
const std::string kUnknownMessage = "  ERROR(31) Unknown message encountered\n\n";

void expectEachFailure(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    std::string name;
    for (const auto& option : c.options) {
      name += option + " ";
    }
    SCOPED_TRACE(name);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("/q");
    const KpzRun result = runKpz(arguments);
    EXPECT_EQ(result.run.out, stageLines(c.stagesReached) + c.message);
    EXPECT_EQ(result.run.exitCode, c.exitCode) << result.run.err;
  }
}

TEST(DownloadFailure, HandshakeFaults) {
  expectEachFailure({
      {{"--modem-fault=silent"}, 1, kHandshakeFailed, 15},
      {{"--modem-fault=no-sign-on"}, 1, kHandshakeFailed, 15},
      {{"--modem-fault=no-echo"}, 1, kHandshakeFailed, 15},
      {{"--modem-fault=bad-echo"}, 1, kHandshakeFailed, 15},
      {{"--modem-fault=check-byte=1"}, 1, kHandshakeFailed, 15},
      {{"--modem-platform=7"}, 1, "  ERROR(16) Modem platform not compatible with KPZ\n", 16},
      // The platform is reported before the country.
      {{"--modem-platform=7", "--modem-country=5"},
       1,
       "  ERROR(16) Modem platform not compatible with KPZ\n",
       16},
      {{"--modem-country=5"}, 1, "  ERROR(18) Modem target country not compatible with KPZ\n", 18},
      // The erase reports.
      {{"--modem-fault=second-report=27"}, 1, "  ERROR(27) Modem reports block erase error\n", 27},
      {{"--modem-fault=no-reports"}, 1, kNotResponding, 13},
      // Once XON and XOFF count, a report of 17 is taken for flow control: the
      // 22 stands in for the first report and the wait for a second runs out.
      {{"--modem-fault=first-report=17"}, 3, kNotResponding, 13},
      // A slow reset misses the second wake-up.
      {{"--modem-fault=slow-reset"}, 3, kHandshakeFailed, 15},
  });
}

TEST(DownloadFailure, LoaderFaults) {
  expectEachFailure({
      {{"--modem-fault=loader-error=24@5"}, 1, "  ERROR(24) Modem reports bad line checksum\n", 24},
      {{"--modem-fault=loader-verdict=25"}, 1, "  ERROR(25) Modem reports bad CRC\n", 25},
      {{"--modem-fault=loader-verdict=none"}, 1, kNotResponding, 13},
  });
}

TEST(DownloadFailure, ModemCodeFaults) {
  expectEachFailure({
      {{"--modem-fault=modem-error=28@100"}, 3, "  ERROR(28) Modem reports write error\n", 28},
      {{"--modem-fault=modem-error=29@15000"},
       3,
       "  ERROR(29) Modem reports bad programming voltage\n",
       29},
      {{"--modem-fault=modem-verdict=26"}, 3, "  ERROR(26) Modem reports inter-gap timeout\n", 26},
      {{"--modem-fault=modem-verdict=none"}, 3, kNotResponding, 13},
      {{"--modem-fault=xoff-hold"}, 3, kNotResponding, 13},
      // A byte mid-stream is taken as the modem's word while the stream waits
      // for the ring to drain, which is where it spends its time.
      {{"--modem-fault=stray-byte=0x41@100"}, 3, kUnknownMessage, 65},
      // A verdict byte without a message of its own; its exit code is the byte.
      {{"--modem-fault=modem-verdict=0x40"}, 3, kUnknownMessage, 64},
      // A zero byte is no success: it leaves with the number its message shows.
      {{"--modem-fault=modem-verdict=0"}, 3, kUnknownMessage, 31},
  });
}

// A 20 is success only as the modem's verdict after a whole image. Anywhere
// else (as the second erase report, in the middle of a stream, while bytes of
// the image have still to go) it is an unexpected byte, 32, and the run
// fails; so is a zero byte mid-stream, which must not pass for the stream's
// own "all queued" and skip the rest of the image. A clean line, and a modem
// that holds the line just before the image's end, still succeed.
TEST(DownloadFailure, SuccessOnlyAsTheVerdictOnAWholeImage) {
  expectEachFailure({
      {{"--modem-fault=second-report=20"}, 1, kUnknownMessage, 32},
      {{"--modem-fault=loader-error=20@5"}, 1, kUnknownMessage, 32},
      {{"--modem-fault=loader-error=0@5"}, 1, kUnknownMessage, 32},
      {{"--modem-fault=early-success"}, 3, kUnknownMessage, 32},
      {{"--modem-fault=modem-error=20@500"}, 3, kUnknownMessage, 32},
      {{"--modem-fault=modem-error=0@5"}, 3, kUnknownMessage, 32},
      {{"--modem-fault=stray-byte=20@100"}, 3, kUnknownMessage, 32},
      {{"--modem-fault=stray-byte=0@100"}, 3, kUnknownMessage, 32},
      // When the Start Segment Address record arrives the end record still
      // waits in the program's ring: a 20 then is no verdict on the whole image.
      {{"--modem-fault=stray-byte=20@" + std::to_string(host::modemCodeRecords() - 1)},
       3,
       kUnknownMessage,
       32},
      {{}, 3, kSuccessMessage, 0},
      {{"--modem-fault=xoff-near-end"}, 3, kSuccessMessage, 0},
  });
}

// Noise draws its bit errors from its seed: the same seed gives the same line,
// frame for frame, another seed another line; without a seed it is seed 1.
TEST(DownloadFailure, NoiseSeedChoosesTheLine) {
  const auto traceWith = [](const std::string& noise) {
    const KpzRun result = runKpz({"--modem-fault=noise=" + noise, "/q"});
    EXPECT_NE(result.run.exitCode, 0) << noise;
    std::string frames;
    for (const trace::Frame& frame : result.trace) {
      frames += std::to_string(frame.seconds()) + (frame.toModem() ? " tx " : " rx ") +
                std::to_string(frame.byte) + "\n";
    }
    return frames;
  };
  const std::string first = traceWith("0.00002@2");
  EXPECT_EQ(traceWith("0.00002@2"), first);
  EXPECT_NE(traceWith("0.00002@3"), first);
  EXPECT_EQ(traceWith("0.00002"), traceWith("0.00002@1"));
}

// After a failed echo the window is waited out and the line is left at 9600 bps;
// a modem that never signs on still gets the probe at the end of the window.
TEST(DownloadFailure, FailedEchoWaitsOutTheWindow) {
  for (const char* fault : {"--modem-fault=silent", "--modem-fault=bad-echo"}) {
    SCOPED_TRACE(fault);
    const KpzRun result = runKpz({fault, "/q"});
    const std::string sent = bytesSent(result.trace, true);
    EXPECT_EQ(sent.size(), 11u);  // the wake-up and the probe, nothing after
    std::string lastSpeed;
    for (const auto& comment : result.traceComments) {
      if (comment.text.find("UART divisor") != std::string::npos) {
        lastSpeed = comment.text;
      }
    }
    EXPECT_NE(lastSpeed.find("9600 bps"), std::string::npos) << lastSpeed;
  }
  const KpzRun silent = runKpz({"--modem-fault=silent", "/q"});
  ASSERT_EQ(silent.trace.size(), 11u);
  // The probe follows the wake-up only once the 180-tick deadline has passed.
  const double window = silent.trace[10].seconds() - silent.trace[9].seconds();
  EXPECT_GT(window, 9.7);
  EXPECT_LT(window, 10.0);
}

// A rejected modem is told so: the single 0 is the last byte on the wire, at
// the user's rate, even though the program ends right after writing it.
TEST(DownloadFailure, RejectionByteReachesTheModem) {
  const KpzRun result = runKpz({"--modem-platform=7", "/q"});
  EXPECT_EQ(result.run.exitCode, 16);
  ASSERT_FALSE(result.trace.empty());
  const trace::Frame& last = result.trace.back();
  EXPECT_TRUE(last.toModem());
  EXPECT_EQ(last.byte, 0);
  EXPECT_EQ(last.bitsPerSecond, 57600u);
}

// With the display on, an error in the modem code stops the bar part-filled;
// the main sequence's line feed ends the bar line and the modem's message follows.
TEST(DownloadFailure, ErrorMidModemCodeLeavesBarPartFilled) {
  const KpzRun result = runKpz({"--raw-output", "/p", "--modem-fault=modem-error=24@3"});
  EXPECT_EQ(result.run.exitCode, 24);
  const std::string bar = "  Transmitting Modem Code...\n  " + std::string(50, '\xB0') +
                          std::string(50, '\b') + "\n  ERROR(24) Modem reports bad line checksum\n";
  ASSERT_GE(result.run.out.size(), bar.size());
  EXPECT_EQ(result.run.out.substr(result.run.out.size() - bar.size()), bar);
}

// The first report is shown for what it is when the display is on.
TEST(DownloadFailure, FirstReportIsShownAsItCame) {
  const KpzRun result = runKpz({"/p", "--modem-fault=first-report=25"});
  EXPECT_EQ(result.run.exitCode, 0);
  const std::string shown = std::string(kLookingForModem) + "  ERROR(25) Modem reports bad CRC\n" +
                            "  Transmitting Loader...\n";
  EXPECT_NE(result.run.out.find(shown), std::string::npos) << result.run.out;
}

}  // namespace
}  // namespace kpz::testing
