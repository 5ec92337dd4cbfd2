// The successful download as a user runs it: the screen with the display on,
// quiet and without the prompt, the bytes on the wire and the rates they
// travel at.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/download_support.h"
#include "wire/contract.h"

namespace kpz::testing {
namespace {

// The banner and the validation lines; the maker line is whatever the run
// printed there.
std::string expectedHeader(const std::string& out) {
  const std::string title = "\nMarrick Modem Software Downloader\n";
  const std::size_t titleAt = out.find(title);
  if (titleAt == std::string::npos) {
    return title;
  }
  const std::size_t makerStart = titleAt + title.size();
  const std::size_t makerEnd = out.find('\n', makerStart);
  return title + out.substr(makerStart, makerEnd + 1 - makerStart) +
         "\nValidation sequence started...\n" + "Validation sequence passed!\n";
}

constexpr const char* kDefaultSettings =
    "\n\nCurrent Settings :\n\n"
    "  COM Port   : 2\n"
    "  IRQ Number : 3\n"
    "  Base Addr  : 0x2F8\n"
    "  Bit Rate   : 57600 bps\n\n"
    "DOWNLOAD USING THESE SETTINGS? (Y/N) : \n";

TEST(DownloadRoad, DisplayOnShowsEveryStageAndFiftyBlocks) {
  const KpzRun result = runKpz({"--raw-output"}, "y");
  ASSERT_EQ(result.run.exitCode, 0) << result.run.err;

  const std::string before = expectedHeader(result.run.out) + kDefaultSettings;
  std::size_t barEnd = 0;
  const std::string stages = displayedStages(before.size(), &barEnd);
  const std::string text = before + stages + "\n" + kSuccessMessage;
  EXPECT_EQ(result.run.out, withProgressBlocks(text, barEnd, 50));
}

TEST(DownloadRoad, SkipPromptShowsHeaderButNoSettings) {
  const KpzRun result = runKpz({"--raw-output", "/p"});
  ASSERT_EQ(result.run.exitCode, 0) << result.run.err;

  const std::string before = expectedHeader(result.run.out);
  std::size_t barEnd = 0;
  const std::string stages = displayedStages(before.size(), &barEnd);
  const std::string text = before + stages + "\n" + kSuccessMessage;
  EXPECT_EQ(result.run.out, withProgressBlocks(text, barEnd, 50));
}

// Quiet, the screen shows only the handshakes, the reset and the verdict, and
// the modem receives the handshakes and exactly the embedded images: also when
// it stops the line just before the end of the image and lets it go only
// while the program waits for the verdict.
TEST(DownloadRoad, QuietDownloadSendsExactlyTheEmbeddedImages) {
  const std::vector<std::vector<std::string>> runs = {{"/q"},
                                                      {"/q", "--modem-fault=xoff-near-end"}};
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments.back());
    const KpzRun result = runKpz(arguments);
    ASSERT_EQ(result.run.exitCode, 0) << result.run.err;
    EXPECT_EQ(result.run.out, std::string(kLookingForModem) + kWaitingForReset + kLookingForModem +
                                  kSuccessMessage);
    const std::string sent = bytesSent(result.trace, true);
    const std::string expected = expectedToModem();
    ASSERT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(sent == expected);  // not printed whole: a third of a megabyte

    // The last frame on the line is the modem code's verdict.
    ASSERT_FALSE(result.trace.empty());
    EXPECT_FALSE(result.trace.back().toModem());
    EXPECT_EQ(result.trace.back().byte, 20);
  }
}

// The wake-up goes out at the user's rate, the probe at 19200 bps and its echo
// comes back at 9600 bps; the sign-on and identification travel at the user's
// rate again, and so does the image.
TEST(DownloadRoad, HandshakeTravelsAtTheRatesOfEachStep) {
  struct Case {
    const char* rateSwitch;
    std::uint32_t bitsPerSecond;
  };
  const Case cases[] = {{"/b=9600", 9600}, {"/b=57600", 57600}, {"/b=115200", 115200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rateSwitch);
    const KpzRun result = runKpz({"/q", c.rateSwitch});
    ASSERT_EQ(result.run.exitCode, 0) << result.run.err;
    const auto& trace = result.trace;

    int handshakes = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
      // A handshake begins with the wake-up sequence, ten frames from the PC.
      bool wakeUp = i + wire::wakeUpSequence.size() + 8 < trace.size();
      for (std::size_t k = 0; wakeUp && k < wire::wakeUpSequence.size(); ++k) {
        wakeUp = trace[i + k].toModem() && trace[i + k].byte == wire::wakeUpSequence[k];
      }
      if (!wakeUp) {
        continue;
      }
      ++handshakes;
      std::size_t at = i;
      for (std::size_t k = 0; k < wire::wakeUpSequence.size(); ++k, ++at) {
        ASSERT_TRUE(trace[at].toModem());
        EXPECT_EQ(trace[at].byte, wire::wakeUpSequence[k]);
        EXPECT_EQ(trace[at].bitsPerSecond, c.bitsPerSecond);
      }
      // The sign-on, at the user's rate.
      ASSERT_FALSE(trace[at].toModem());
      EXPECT_EQ(trace[at].bitsPerSecond, c.bitsPerSecond);
      ++at;
      ASSERT_TRUE(trace[at].toModem());
      EXPECT_EQ(trace[at].byte, wire::speedProbe);
      EXPECT_EQ(trace[at].bitsPerSecond, 19200u);
      ++at;
      ASSERT_FALSE(trace[at].toModem());
      EXPECT_EQ(trace[at].byte, wire::speedProbe);
      EXPECT_EQ(trace[at].bitsPerSecond, 9600u);
      ++at;
      for (int k = 0; k < 4; ++k, ++at) {  // country, platform, check byte, further byte
        ASSERT_FALSE(trace[at].toModem());
        EXPECT_EQ(trace[at].bitsPerSecond, c.bitsPerSecond);
      }
      for (int k = 0; k < 3; ++k, ++at) {  // stage byte and stage code
        ASSERT_TRUE(trace[at].toModem());
        EXPECT_EQ(trace[at].bitsPerSecond, c.bitsPerSecond);
      }
    }
    EXPECT_EQ(handshakes, 2);
    // The last image byte went out at the user's rate.
    for (auto frame = trace.rbegin(); frame != trace.rend(); ++frame) {
      if (frame->toModem()) {
        EXPECT_EQ(frame->bitsPerSecond, c.bitsPerSecond);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kpz::testing
