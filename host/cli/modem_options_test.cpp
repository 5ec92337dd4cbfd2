/*
 * Runs parseModemOptions on whole command lines and checks either the options or the error and
 * exit code that come back. The device and file names are only stored by the parser, so none of
 * them has to exist. Good lines are compared field by field, with values joined by "=" and with
 * values in the next argument; bad ones go through a table that looks for a part of the message.
 */
#include "host/cli/modem_options.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include <string>
#include <vector>

namespace kpz::host {
namespace {

// The values typed first differ from the defaults, 12 against 13 and 0 against 0xE2, so an option
// that was read but not stored would show.
TEST(ModemOptionsTest, GoodCommandLines) {
  const ModemOptionsResult pty =
      parseModemOptions({"--pty", "--platform=0x0C", "--country=0", "--fault=no-echo",
                         "--fault=loader-error=24@3", "--trace=t.txt", "--once"});
  ASSERT_EQ(pty.exitCode, 0) << pty.error;
  EXPECT_TRUE(pty.options.pty);
  EXPECT_TRUE(pty.options.once);
  EXPECT_EQ(pty.options.modem.platform, 12);
  EXPECT_EQ(pty.options.modem.country, 0);
  // Has to stop the test on failure: with fewer than two faults the indexing below would read past
  // the end of the vector.
  ASSERT_EQ(pty.options.modem.faults.size(), 2u);
  EXPECT_EQ(pty.options.modem.faults[0].name, "no-echo");
  EXPECT_EQ(pty.options.modem.faults[1].name, "loader-error");
  // "loader-error=24@3" comes apart into the name, the value 24 before the "@" and the record 3
  // after it.
  EXPECT_EQ(pty.options.modem.faults[1].value, 24u);
  EXPECT_EQ(pty.options.modem.faults[1].record, 3u);
  EXPECT_EQ(pty.options.tracePath, "t.txt");

  const ModemOptionsResult device = parseModemOptions({"/dev/ttyUSB1"});
  ASSERT_EQ(device.exitCode, 0) << device.error;
  EXPECT_FALSE(device.options.pty);
  EXPECT_EQ(device.options.device, "/dev/ttyUSB1");
  EXPECT_EQ(device.options.modem.platform, 13);  // the modem's own defaults stay
  EXPECT_EQ(device.options.modem.country, 0xE2);

  // After "--" a name that looks like an option is a device.
  EXPECT_EQ(parseModemOptions({"--", "--odd-name"}).options.device, "--odd-name");
  // A single dash is a device like any other name.
  EXPECT_EQ(parseModemOptions({"-x"}).options.device, "-x");
  // --help and --version need no line.
  EXPECT_TRUE(parseModemOptions({"--help"}).options.help);
  EXPECT_TRUE(parseModemOptions({"-h"}).options.help);
  const ModemOptionsResult version = parseModemOptions({"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.error;
  EXPECT_TRUE(version.options.version);
}

// Each option here takes the argument behind it, so "m.hex" belongs to --modem-hex and only the
// last argument is left over as the device.
TEST(ModemOptionsTest, TakesAValueFromTheNextArgument) {
  const ModemOptionsResult result =
      parseModemOptions({"--platform", "0x0C", "--fault", "check-byte=3", "--trace", "t.txt",
                         "--loader-hex", "l.hex", "--modem-hex", "m.hex", "/dev/ttyS1"});
  ASSERT_EQ(result.exitCode, 0) << result.error;
  EXPECT_EQ(result.options.modem.platform, 12);
  ASSERT_EQ(result.options.modem.faults.size(), 1u);
  EXPECT_EQ(result.options.modem.faults[0].value, 3u);
  EXPECT_EQ(result.options.tracePath, "t.txt");
  EXPECT_EQ(result.options.loaderHex, "l.hex");
  EXPECT_EQ(result.options.modemHex, "m.hex");
  EXPECT_EQ(result.options.device, "/dev/ttyS1");
}

TEST(ModemOptionsTest, BadCommandLinesAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    // Only a part of the message, since usageError puts the program's name before it and the hint
    // about --help after it.
    const char* says;
  };
  // Some cases pin down the order of reading: with "a", "b", "--bogus" the second device is
  // reported because reading ends there, before the unknown option. The space in '--trace ' is how
  // an empty next argument appears in the typed text.
  const Case cases[] = {
      {{}, "give --pty or a device"},
      {{"--pty", "/dev/ttyS0"}, "either --pty or a device"},
      {{"/dev/ttyS0", "/dev/ttyS1"}, "more than one device"},
      {{"--pty", "--platform=256"}, "--platform takes a number from 0 to 255"},
      {{"--pty", "--country=x"}, "--country takes a number"},
      {{"--pty", "--platform"}, "unknown or malformed option '--platform'"},
      {{"--pty", "--trace="}, "unknown or malformed option '--trace='"},
      {{"--pty", "--speed=9600"}, "unknown or malformed option"},
      {{"--pty", "--fault=fly"}, "the known faults are"},
      {{"--pty", "--fault=check-byte"}, "check-byte=N"},
      {{"--pty", "--fault"}, "unknown or malformed option '--fault'"},
      {{"--pty", "--platform", "256"}, "--platform takes a number from 0 to 255, not '256'"},
      {{"--pty", "--platform="}, "--platform takes a number from 0 to 255, not ''"},
      {{"--pty=1"}, "unknown or malformed option '--pty=1'"},
      {{"--pty", "--help=x"}, "unknown or malformed option '--help=x'"},
      {{"--pty", "--loader-hex="}, "unknown or malformed option '--loader-hex='"},
      {{"--pty", "--modem-hex"}, "unknown or malformed option '--modem-hex'"},
      {{"--pty", "--trace", ""}, "unknown or malformed option '--trace '"},
      {{"a", "b", "--bogus"}, "more than one device: 'a' and 'b'"},
      {{"--", "a", "--b"}, "more than one device: 'a' and '--b'"},
  };
  for (const Case& c : cases) {
    // Adds the arguments to any failure, as the cases share the same assertions and could not be
    // told apart otherwise.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const ModemOptionsResult result = parseModemOptions(c.arguments);
    EXPECT_EQ(result.exitCode, EX_USAGE);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with the program's name.
    EXPECT_EQ(result.error.rfind("kpz-modem: ", 0), 0u) << result.error;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("\nTry 'kpz-modem --help'."), std::string::npos);
  }
}

}  // namespace
}  // namespace kpz::host
