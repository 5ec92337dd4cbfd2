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

// A directory of the test's own to hold "mrk.cfg", removed at the end.
class ConfigDirectory {
 public:
  ConfigDirectory() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            (std::string("kpz-config-runner-") + test->test_suite_name() + "-" + test->name());
    std::filesystem::create_directories(path_);
  }
  ~ConfigDirectory() { std::filesystem::remove_all(path_); }
  ConfigDirectory(const ConfigDirectory&) = delete;
  ConfigDirectory& operator=(const ConfigDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& bytes) const {
    std::ofstream(path_ / kConfigFileName, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
};

// The runner as the main sequence calls it after a download: XON and XOFF
// honoured, "mrk.cfg" in the current directory.
class ConfigRunnerTest : public ::testing::Test {
 protected:
  ConfigRunnerTest() {
    serialPort.honourXonXoff = 1;
    test_.dos().setWorkingDirectory(directory_.path());
  }

  void writeConfig(const std::string& bytes) { directory_.write(bytes); }

  ConfigDirectory directory_;
  ProtocolTest test_;
};

TEST_F(ConfigRunnerTest, NoFileSendsAndPrintsNothing) {
  const double start = test_.ticksNow();
  runConfigFile();
  EXPECT_EQ(test_.output(), "");
  EXPECT_EQ(test_.far().received, "");
  EXPECT_LT(test_.ticksNow() - start, 1.0);
}

// Every character of the file goes out once and in order; each line ends in
// exactly one carriage return, wherever the buffer cut it and whether or not
// the file gave it a line end.
TEST(ConfigRunner, EachLineGoesOutWholeWithOneCarriageReturn) {
  const std::string line79 = "AT" + std::string(77, 'S');
  const std::string line200 = "AT" + std::string(198, 'L');
  struct Case {
    const char* name;
    std::string file;
    std::string sent;
  };
  const Case cases[] = {
      {"CR LF line ends", "ATZ\r\nATE1\r\n", "ATZ\rATE1\r"},
      {"LF line ends", "ATZ\nATE1\n", "ATZ\rATE1\r"},
      {"three characters and a line end", "ATZ\r\n", "ATZ\r"},
      {"last line without line end", "ATZ\r\nAT&F", "ATZ\rAT&F\r"},
      {"empty lines", "\r\n\nATI\r\n", "\r\rATI\r"},
      {"79 characters, then a line end", line79 + "\r\nATI\r\n", line79 + "\rATI\r"},
      {"78 characters, then a line end", line79.substr(1) + "\n", line79.substr(1) + "\r"},
      {"80 characters, then a line end", line79 + "!\n", line79 + "!\r"},
      {"79 characters at the end of the file", line79, line79 + "\r"},
      {"two buffers and more", line200 + "\r\nATI", line200 + "\rATI\r"},
      {"a zero byte inside a line", std::string("AT\0Z\r\n", 6), std::string("AT\0Z\r", 5)},
      {"a zero byte first", std::string("\0AT\r\n", 5), std::string("\0AT\r", 4)},
      {"a lone zero byte at the end", std::string("AT\n\0", 4), std::string("AT\r\0\r", 5)},
      {"Ctrl-Z ends the file",
       "ATA\r\n\x1A"
       "ATB\r\n",
       "ATA\r"},
      {"Ctrl-Z ends a line",
       "ATA\x1A"
       "B\r\n",
       "ATA\r"},
      {"an empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigDirectory directory;
    ProtocolTest test;
    serialPort.honourXonXoff = 1;
    test.dos().setWorkingDirectory(directory.path());
    directory.write(c.file);
    runConfigFile();
    EXPECT_EQ(test.far().received, c.sent);
    EXPECT_EQ(test.output(), kRunnerLines);
  }
}

// A modem that holds the line long after the runner has got ahead of it: each
// character still goes out once, in order, once it lets go.
TEST_F(ConfigRunnerTest, LineHeldBackByXoffGoesOutWholeAfterXon) {
  const std::string line = "ATS0=1S7=60S10=255&C1&D2E0Q0V1X4";  // 33 characters
  writeConfig(line + "\r\nATI\r\n");
  ProtocolFarEnd& far = test_.far();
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
  ProtocolFarEnd& far = test_.far();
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
  ProtocolFarEnd& far = test_.far();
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
