#include "host/cli/options.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include <string>
#include <vector>

namespace kpz::host {
namespace {

TEST(KpzOptions, SplitsMachineOptionsFromTheProgramsArguments) {
  const KpzOptionsResult result =
      parseKpzOptions({"/c=1", "--fast", "/Q", "--com=4", "x", "--", "--fast", "--help", "/?"});
  ASSERT_EQ(result.error, "");
  const KpzOptions& options = result.options;
  EXPECT_TRUE(options.fast);
  EXPECT_FALSE(options.help) << "everything after -- is the program's";
  EXPECT_EQ(options.cardBase, 0x2E8);
  EXPECT_EQ(options.cardIrq, 3);
  EXPECT_EQ(options.programArguments,
            (std::vector<std::string>{"/c=1", "/Q", "x", "--fast", "--help", "/?"}));
}

TEST(KpzOptions, DefaultsToTheSimulatedModemOnCom2) {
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
    SCOPED_TRACE(c.arguments.back());
    const KpzOptionsResult result = parseKpzOptions(c.arguments);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.options.cardBase, c.base);
    EXPECT_EQ(result.options.cardIrq, c.irq);
  }

  const KpzOptionsResult result = parseKpzOptions(
      {"--uart=8250", "--modem-platform=0x0C", "--modem-country=7", "--modem-fault=silent",
       "--modem-fault=check-byte=3", "--trace=wire.txt", "--line=/dev/ttyUSB0", "--line=modem",
       "--dump-image=modem", "--summary=unit.json", "--raw-output"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.uartModel, pc::UartModel::k8250);
  EXPECT_EQ(result.options.modem.platform, 12);
  EXPECT_EQ(result.options.modem.country, 7);
  ASSERT_EQ(result.options.modem.faults.size(), 2u);
  EXPECT_EQ(result.options.modem.faults[1].name, "check-byte");
  EXPECT_EQ(result.options.modem.faults[1].value, 3u);
  EXPECT_EQ(result.options.tracePath, "wire.txt");
  EXPECT_EQ(result.options.linePath, "") << "the last --line counts";
  EXPECT_EQ(result.options.dumpImage, "modem");
  EXPECT_EQ(result.options.summaryPath, "unit.json");
  EXPECT_TRUE(result.options.rawOutput);
}

TEST(KpzOptions, RefusesUnknownAndMalformedOptions) {
  const char* refused[] = {
      "--bogus",
      "--fast=1",
      "--help=x",
      "--com=0",
      "--com=5",
      "--com=",
      "--com=2x",
      "--card=2F8",
      "--card=2F8,8",
      "--card=2F8,1",
      "--card=xyz,3",
      "--card=10000,3",
      "--card=FFF9,3",
      "--card=1C,3",
      "--card=60,3",
      "--card=2F8,",
      "--uart=16551",
      "--uart",
      "--modem-platform=256",
      "--modem-country=-1",
      "--modem-country=0x",
      "--modem-fault=nonsense",
      "--trace=",
      "--trace",
      "--summary=",
      "--summary",
      "--raw-output=yes",
      "--dump-image=both",
      "--line=",
      "--lines=modem",
  };
  for (const char* argument : refused) {
    SCOPED_TRACE(argument);
    const KpzOptionsResult result = parseKpzOptions({argument, "/?"});
    EXPECT_NE(result.error, "");
    EXPECT_EQ(result.exitCode, EX_USAGE);
  }
  EXPECT_NE(parseKpzOptions({"--line=/dev/ttyS0", "--fast"}).error, "")
      << "a real line runs in real time";
}

TEST(KpzOptions, UsageNamesEveryOptionAndEveryExitStatusOfItsOwn) {
  const std::string usage = kpzUsage();
  for (const char* option :
       {"--line=", "--com=", "--card=", "--uart=", "--fast", "--modem-platform=",
        "--modem-country=", "--modem-fault=", "--trace=", "--summary=", "--raw-output",
        "--dump-image=", "--help", "--version", "silent"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  for (const char* status : {"\n  0 ", "\n  31 ", "\n  32 ", "\n  64 ", "\n  66 ", "\n  70 ",
                             "\n  73 ", "\n  74 ", "\n  77 ", "\n  128+N "}) {
    EXPECT_NE(usage.find(status), std::string::npos) << status;
  }
}

}  // namespace
}  // namespace kpz::host
