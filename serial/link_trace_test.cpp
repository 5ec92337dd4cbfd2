// The same run, twice, gives the same trace byte for byte: the machine, the
// line (noise included) and the driver are deterministic on the virtual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "serial/test_link.h"
#include "sim/trace.h"

namespace kpz {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TracedRun : public testing::SerialLinkTest {
 public:
  void TestBody() override {}
  // An exchange with speed changes both ways and a little line noise.
  void run(const std::filesystem::path& path) {
    pc::Trace trace(path.string());
    machine.line().setTrace(&trace);
    machine.line().setNoise(0.002, 42);
    far.answer = [this](std::uint8_t byte) { far.send(static_cast<std::uint8_t>(byte ^ 0xFF)); };
    openPort();
    for (const std::uint8_t divisor : {std::uint8_t{2}, std::uint8_t{6}, std::uint8_t{12}}) {
      linkSettings.divisor = divisor;
      setDivisor();
      far.rate = pc::LineRate{divisor};
      for (int i = 0; i < 200; ++i) {
        if (sendByte(static_cast<std::uint16_t>(i)) == 0) {
          // Busy: the byte is queued; wait until the ring has drained again.
          ASSERT_TRUE(runUntil([this] {
            kickTransmitter();
            return txPending() <= 10;
          }));
        }
        std::uint8_t byte = 0;
        pollByte(&byte);
      }
      runFor(50 * pc::kMillisecond);
    }
    closePort();
    machine.line().setTrace(nullptr);
    trace.flush();
  }
};

TEST(LinkTrace, SameRunTwiceGivesTheSameTrace) {
  const auto directory = std::filesystem::path(::testing::TempDir());
  std::string traces[2];
  for (int i = 0; i < 2; ++i) {
    const auto path = directory / ("link_trace_" + std::to_string(i) + ".txt");
    TracedRun().run(path);
    traces[i] = readFile(path);
  }
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_NE(traces[0].find("# "), std::string::npos);
  EXPECT_NE(traces[0].find(" tx "), std::string::npos);
  EXPECT_NE(traces[0].find(" rx "), std::string::npos);
  EXPECT_GT(traces[0].size(), 1000u * 20);
}

}  // namespace
}  // namespace kpz
