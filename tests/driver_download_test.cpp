// Whole downloads with kpz against the simulated modem, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/download_support.h"

namespace kpz::testing {
namespace {

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(KpzDownload, QuietRunPrintsOnlyTheHandshakesTheResetAndTheVerdict) {
  const ProgramRun run = runKpz({"/q"}).run;
  EXPECT_EQ(run.out,
            "  Looking for modem...\n"
            "  Waiting for modem to reset...\n"
            "  Looking for modem...\n"
            "  Modem reports successful download!\n");
  EXPECT_EQ(run.exitCode, 0);
}

TEST(KpzDownload, ConfirmedRunShowsEveryStageAndTheFullBar) {
  const ProgramRun run = runKpz({"--raw-output"}, "y").run;
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The blocks go straight to the handle while the stream's text waits in its
  // buffer, so only their number is fixed in a redirected output.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\xDB'), 50);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\xB0'), 50);
  std::string text = run.out;
  text.erase(std::remove(text.begin(), text.end(), '\xDB'), text.end());
  std::size_t at = 0;
  for (const char* line :
       {"Validation sequence passed!\n", "(Y/N) : \n", "  Looking for modem...\n",
        "  Erasing *FLASH* memory\n", "  Transmitting Loader...\n", "  Modem Calculating CRC...\n",
        "  Waiting for modem to reset...\n", "  Looking for modem...\n",
        "  Erasing *FLASH* memory\n", "  Transmitting Modem Code...\n",
        "\n  Modem Calculating CRC...\n"}) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + 1;
  }
  EXPECT_TRUE(endsWith(text, "\n\n  Modem reports successful download!\n"));
}

TEST(KpzDownload, SkippingThePromptNeedsNoKey) {
  const ProgramRun run = runKpz({"/P"}).run;
  EXPECT_EQ(run.out.find("Current Settings"), std::string::npos);
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(KpzDownload, FailuresEndWithTheirMessageAndExitCode) {
  const struct {
    const char* fault;
    std::string last;
    int exitCode;
  } cases[] = {
      {"silent", "  ERROR(15) Handshake failed\n", 15},
      {"modem-verdict=25", "  ERROR(25) Modem reports bad CRC\n", 25},
      // A zero verdict is no success: the default text, and the number it shows.
      {"modem-verdict=0", "  ERROR(31) Unknown message encountered\n\n", 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ProgramRun run = runKpz({std::string("--modem-fault=") + c.fault, "/Q"}).run;
    EXPECT_TRUE(endsWith(run.out, c.last)) << run.out;
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
}

}  // namespace
}  // namespace kpz::testing
