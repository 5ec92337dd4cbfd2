/*
 * Checks the kpz command line from outside, through parseKpzOptions and kpzUsage alone. The tests
 * cover the split between machine options and program arguments, the defaults, the values and
 * forms accepted, the refusals, and the help text. Most cases sit in tables of argument lists run
 * by a loop, with a trace that names the failing row. Nothing is opened or started: paths such as
 * wire.txt are only compared as text.
 */
#include "host/cli/options.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include <functional>
#include <string>
#include <vector>

namespace kpz::host {
namespace {

// Mixes both kinds of argument to show that the program's keep their order. "--fast" appears on
// both sides of "--": the first sets the flag, the second is passed on as text, while the "--"
// itself is dropped.
TEST(KpzOptions, SplitsMachineOptionsFromTheProgramsArguments) {
  const KpzOptionsResult result =
      parseKpzOptions({"/c=1", "--fast", "/Q", "--com=4", "x", "--", "--fast", "--help", "/?"});
  ASSERT_EQ(result.error, "");
  const KpzOptions& options = result.options;
  EXPECT_TRUE(options.fast);
  EXPECT_FALSE(options.help) << "everything after -- is the program's";
  // --com=4 moves the base away from the default 0x2F8. Its IRQ 3 equals the default, so the base
  // is what shows that the option was read.
  EXPECT_EQ(options.cardBase, 0x2E8);
  EXPECT_EQ(options.cardIrq, 3);
  EXPECT_EQ(options.programArguments,
            (std::vector<std::string>{"/c=1", "/Q", "x", "--fast", "--help", "/?"}));
}

TEST(KpzOptions, DefaultsToTheSimulatedModemOnCom2) {
  // The options are copied out of the temporary result, so they stay valid after it is gone.
  const KpzOptions options = parseKpzOptions({}).options;
  EXPECT_EQ(options.linePath, "");
  EXPECT_EQ(options.cardBase, 0x2F8);
  EXPECT_EQ(options.cardIrq, 3);
  EXPECT_EQ(options.uartModel, pc::UartModel::k16550);
  EXPECT_FALSE(options.fast);
  EXPECT_EQ(options.modem.platform, 13);
  EXPECT_EQ(options.modem.country, 0xE2);
  EXPECT_TRUE(options.modem.faults.empty());
}

// Covers the "--name=VALUE" form. The card rows take the base with and without "0x" and in either
// letter case; the last row gives --com=1 and then --card, and expects the later one to replace
// both 0x3F8 and IRQ 4.
TEST(KpzOptions, ReadsEachOptionsValue) {
  const struct {
    std::vector<std::string> arguments;
    std::uint16_t base;
    std::uint8_t irq;
  } cards[] = {
      {{"--com=1"}, 0x3F8, 4},      {{"--com=3"}, 0x3E8, 4},
      {{"--card=3e8,5"}, 0x3E8, 5}, {{"--card=0x2E8,7"}, 0x2E8, 7},
      {{"--card=100,2"}, 0x100, 2}, {{"--com=1", "--card=2F8,3"}, 0x2F8, 3},
  };
  for (const auto& c : cards) {
    // The last argument is enough to name the row, since no two rows end alike.
    SCOPED_TRACE(c.arguments.back());
    const KpzOptionsResult result = parseKpzOptions(c.arguments);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.options.cardBase, c.base);
    EXPECT_EQ(result.options.cardIrq, c.irq);
  }

  // One line with many options shows that they do not disturb each other. "0x0C" must give 12, and
  // "check-byte=3" must keep its own '=' when the option is split at the first one.
  const KpzOptionsResult result = parseKpzOptions(
      {"--uart=8250", "--modem-platform=0x0C", "--modem-country=7", "--modem-fault=silent",
       "--modem-fault=check-byte=3", "--trace=wire.txt", "--line=/dev/ttyUSB0", "--line=modem",
       "--dump-image=modem", "--summary=unit.json", "--raw-output"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.uartModel, pc::UartModel::k8250);
  EXPECT_EQ(result.options.modem.platform, 12);
  EXPECT_EQ(result.options.modem.country, 7);
  // An ASSERT, because the lines below index the second fault and must not run on a shorter list.
  ASSERT_EQ(result.options.modem.faults.size(), 2u);
  EXPECT_EQ(result.options.modem.faults[1].name, "check-byte");
  EXPECT_EQ(result.options.modem.faults[1].value, 3u);
  EXPECT_EQ(result.options.tracePath, "wire.txt");
  EXPECT_EQ(result.options.linePath, "") << "the last --line counts";
  EXPECT_EQ(result.options.dumpImage, "modem");
  EXPECT_EQ(result.options.summaryPath, "unit.json");
  EXPECT_TRUE(result.options.rawOutput);
}

// Covers values given as the next argument. In the first row --trace takes "wire.txt" and no more,
// so "/b=9600" still reaches the program.
TEST(KpzOptions, TakesTheGnuForms) {
  const struct {
    std::vector<std::string> arguments;
    // Rows look at different fields, so each brings its own check instead of expected values.
    std::function<void(const KpzOptions&)> check;
  } cases[] = {
      {{"--trace", "wire.txt", "/b=9600"},
       [](const KpzOptions& o) {
         EXPECT_EQ(o.tracePath, "wire.txt");
         EXPECT_EQ(o.programArguments, std::vector<std::string>{"/b=9600"});
       }},
      {{"--com", "1"}, [](const KpzOptions& o) { EXPECT_EQ(o.cardBase, 0x3F8); }},
      {{"--modem-fault", "check-byte=3", "--modem-fault=silent"},
       [](const KpzOptions& o) {
         // A failed ASSERT leaves only this lambda, which keeps the indexing below from running;
         // the loop then goes on to the next row.
         ASSERT_EQ(o.modem.faults.size(), 2u);
         EXPECT_EQ(o.modem.faults[0].value, 3u);
         EXPECT_EQ(o.modem.faults[1].name, "silent");
       }},
      {{"--line", "/dev/ttyS1", "--summary", "run.json"},
       [](const KpzOptions& o) {
         EXPECT_EQ(o.linePath, "/dev/ttyS1");
         EXPECT_EQ(o.summaryPath, "run.json");
       }},
      {{"-h"}, [](const KpzOptions& o) { EXPECT_TRUE(o.help); }},
      // A value taken from the next argument is taken whole, even when it looks like a switch.
      {{"--trace", "/q"},
       [](const KpzOptions& o) {
         EXPECT_EQ(o.tracePath, "/q");
         EXPECT_TRUE(o.programArguments.empty());
       }},
      // Other single-dash arguments, and everything after --, are the program's.
      {{"-x", "/?", "-", "--", "-h", "--com", "9"},
       [](const KpzOptions& o) {
         // The "-h" here comes after "--", so it is a program argument, unlike the lone "-h" in
         // the row further up. "-x" and "-" come before it and pass because the table does not
         // treat single-dash arguments as options.
         EXPECT_FALSE(o.help);
         EXPECT_EQ(o.cardBase, 0x2F8);
         EXPECT_EQ(o.programArguments,
                   (std::vector<std::string>{"-x", "/?", "-", "-h", "--com", "9"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const KpzOptionsResult result = parseKpzOptions(c.arguments);
    // Ends the whole test at the first refused row, before its check sees half-read options.
    ASSERT_EQ(result.error, "");
    c.check(result.options);
  }
}

// The rows probe the edges of each range. "10000" does not fit 16 bits, while "FFF9" fits but its
// eighth port would not. A missing value at the end of the line gives the same refusal as an empty
// one, and in {"--uart", "/?"} the switch is taken as the value and refused.
TEST(KpzOptions, RefusesUnknownAndMalformedOptions) {
  const struct {
    std::vector<std::string> arguments;
    // Only the start of the expected message, so rows may leave out its tail, as the one for
    // --fast with a device does.
    const char* error;
  } cases[] = {
      {{"--bogus", "/?"}, "unknown option --bogus"},
      {{"--lines=modem"}, "unknown option --lines"},
      {{"--fast=1"}, "--fast takes no value"},
      {{"--help=x"}, "--help takes no value"},
      {{"--raw-output=yes"}, "--raw-output takes no value"},
      {{"--com=0"}, "--com takes a COM port number from 1 to 4"},
      {{"--com=5"}, "--com takes a COM port number from 1 to 4"},
      {{"--com="}, "--com takes a COM port number from 1 to 4"},
      {{"--com=2x"}, "--com takes a COM port number from 1 to 4"},
      {{"--com"}, "--com takes a COM port number from 1 to 4"},
      {{"--card=2F8"}, "--card takes BASE,IRQ"},
      {{"--card=2F8,8"}, "--card: the IRQ must be a number from 2 to 7"},
      {{"--card=2F8,1"}, "--card: the IRQ must be a number from 2 to 7"},
      {{"--card=2F8,"}, "--card: the IRQ must be a number from 2 to 7"},
      {{"--card=xyz,3"}, "--card: the base address must be hexadecimal, 0 to FFF8"},
      {{"--card=10000,3"}, "--card: the base address must be hexadecimal, 0 to FFF8"},
      {{"--card=FFF9,3"}, "--card: the base address must be hexadecimal, 0 to FFF8"},
      {{"--card=1C,3"}, "--card: the card's ports would overlap the interrupt controller"},
      {{"--card=60,3"}, "--card: the card's ports would overlap the interrupt controller"},
      {{"--uart=16551"}, "--uart takes 8250, 16450 or 16550"},
      {{"--uart", "/?"}, "--uart takes 8250, 16450 or 16550"},
      {{"--uart"}, "--uart takes 8250, 16450 or 16550"},
      {{"--modem-platform=256"}, "--modem-platform takes a number from 0 to 255"},
      {{"--modem-country=-1"}, "--modem-country takes a number from 0 to 255"},
      {{"--modem-country=0x"}, "--modem-country takes a number from 0 to 255"},
      {{"--modem-fault=nonsense"}, "--modem-fault: unknown modem fault 'nonsense'"},
      {{"--modem-fault"}, "--modem-fault: unknown modem fault ''"},
      {{"--trace="}, "--trace takes the path of a file"},
      {{"--trace"}, "--trace takes the path of a file"},
      {{"--summary="}, "--summary takes the path of a file"},
      {{"--summary"}, "--summary takes the path of a file"},
      {{"--loader-hex="}, "--loader-hex takes the path of an Intel HEX file"},
      {{"--modem-hex"}, "--modem-hex takes the path of an Intel HEX file"},
      {{"--dump-image=both"}, "--dump-image takes loader or modem"},
      {{"--line="}, "--line takes modem or the path of a serial device"},
      {{"--line"}, "--line takes modem or the path of a serial device"},
      {{"--line=/dev/ttyS0", "--fast"}, "--fast cannot be used with a serial device"},
      // The first error counts: nothing after it is read.
      {{"--com=9", "--bogus"}, "--com takes a COM port number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const KpzOptionsResult result = parseKpzOptions(c.arguments);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with the expected text.
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
    EXPECT_EQ(result.exitCode, EX_USAGE);
  }
}

// Looks for fixed pieces of the help text, so a new option or status is covered only once it is
// added to these lists.
TEST(KpzOptions, UsageNamesEveryOptionAndEveryExitStatusOfItsOwn) {
  const std::string usage = kpzUsage();
  // The '=' in a name shows that the row also gives a value shape. "silent" is a fault name, not
  // an option: it proves that the values listed under --modem-fault are printed.
  for (const char* option :
       {"--line=", "--com=", "--card=", "--uart=", "--fast", "--modem-platform=",
        "--modem-country=", "--modem-fault=", "--trace=", "--summary=", "--raw-output",
        "--dump-image=", "--loader-hex=", "--modem-hex=", "--show-firmware", "--test-firmware",
        "-h, --help", "--version", "silent"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // The line break and the two spaces tie a number to the start of a row in the status table, so
  // the same digits elsewhere in the text do not count.
  for (const char* status : {"\n  0 ", "\n  31 ", "\n  32 ", "\n  64 ", "\n  66 ", "\n  70 ",
                             "\n  73 ", "\n  74 ", "\n  77 ", "\n  128+N "}) {
    EXPECT_NE(usage.find(status), std::string::npos) << status;
  }
}

}  // namespace
}  // namespace kpz::host
