#include "protocol/config_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "protocol/test_machine.h"
#include "serial/serial_port.h"

namespace kpz::testing {
namespace {

using pc::kMillisecond;
using pc::kSecond;
using pc::Nanoseconds;

const std::string kRunnerLines =
    "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";

// The runner as the main sequence calls it after a download: XON and XOFF
// honoured, "mrk.cfg" in the current directory.
class ConfigRunnerTest : public ::testing::Test {
 protected:
  ConfigRunnerTest() {
    serialPort.honourXonXoff = 1;
    directory_ =
        std::filesystem::temp_directory_path() /
        ("kpz-config-runner-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    test_.dos().setWorkingDirectory(directory_);
  }
  ~ConfigRunnerTest() override { std::filesystem::remove_all(directory_); }

  void writeConfig(const std::string& bytes) {
    std::ofstream(directory_ / kConfigFileName, std::ios::binary) << bytes;
  }

  ProtocolTest test_;
  std::filesystem::path directory_;
};

TEST_F(ConfigRunnerTest, NoFileSendsAndPrintsNothing) {
  const double start = test_.ticksNow();
  runConfigFile();
  EXPECT_EQ(test_.output(), "");
  EXPECT_EQ(test_.far().received, "");
  EXPECT_LT(test_.ticksNow() - start, 1.0);
}

// A modem that holds the line long after the runner has got ahead of it: each
// character still goes out once, in order, once it lets go.
TEST_F(ConfigRunnerTest, LineHeldBackByXoffGoesOutWholeAfterXon) {
  const std::string line = "ATS0=1S7=60S10=255&C1&D2E0Q0V1X4";  // 33 characters
  writeConfig(line + "\r\nATI\r\n");
  ScriptedFarEnd& far = test_.far();
  far.onByte = [&far, held = false](std::uint8_t) mutable {
    if (!held) {
      held = true;
      far.send("\x13", {2});
      far.send("\x11", {2}, 3 * kSecond);
    }
  };
  runConfigFile();
  EXPECT_EQ(far.received, line + "\rATI\r");
  EXPECT_EQ(test_.output(), kRunnerLines);
}

// Held for good: the rest of the line is dropped once the line's time is up,
// there is no echo and no further line.
TEST_F(ConfigRunnerTest, LineHeldForGoodEndsTheRunnerAtItsDeadline) {
  writeConfig("AT" + std::string(40, 'X') + "\r\nATI\r\n");
  ScriptedFarEnd& far = test_.far();
  far.onByte = [&far, held = false](std::uint8_t) mutable {
    if (!held) {
      held = true;
      far.send("\x13", {2});
      far.send("OK", {2}, 100 * kMillisecond);  // waits in the ring, never echoed
    }
  };
  const double start = test_.ticksNow();
  runConfigFile();
  const double elapsed = test_.ticksNow() - start;
  EXPECT_LT(far.received.size(), 11u);
  EXPECT_EQ(far.received.find("ATI"), std::string::npos);
  EXPECT_EQ(test_.output(), kRunnerLines);
  // The 252-tick window opened before the reset pause.
  EXPECT_GT(elapsed, 251.0);
  EXPECT_LT(elapsed, 253.0);
}

// The reply ends at the first quiet spell of 18 ticks: bytes less than that
// apart keep it going, and one that comes later waits for the next line's echo.
TEST_F(ConfigRunnerTest, ReplyEndsAtTheFirstQuietSpell) {
  writeConfig("AT1\r\nAT2\r\n");
  ScriptedFarEnd& far = test_.far();
  pc::Machine& machine = test_.machine();
  Nanoseconds firstLineEnd = 0;
  Nanoseconds secondLineStart = 0;
  far.onByte = [&](std::uint8_t byte) {
    if (far.received == "AT1\r") {
      firstLineEnd = machine.now();
      far.send("a", {2}, 300 * kMillisecond);   // within the 9 ticks for the first byte
      far.send("b", {2}, 1200 * kMillisecond);  // 0.9 s later: within 18 ticks
      far.send("c", {2}, 2400 * kMillisecond);  // 1.2 s later: after the quiet spell
    } else if (far.received == "AT1\rA") {
      secondLineStart = machine.now();
    }
    (void)byte;
  };
  runConfigFile();
  EXPECT_EQ(far.received, "AT1\rAT2\r");
  EXPECT_EQ(test_.output(), kRunnerLines + "abc");
  // The second line followed 17 to 18 ticks after "b", before "c" came.
  const double gap = static_cast<double>(secondLineStart - firstLineEnd) / kSecond;
  EXPECT_GT(gap, 1.2 + 17 * 0.0549);
  EXPECT_LT(gap, 2.4);
}

}  // namespace
}  // namespace kpz::testing
