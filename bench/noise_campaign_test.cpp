#include "bench/noise_campaign.h"

#include <gtest/gtest.h>

#include <vector>

namespace kpz::bench {
namespace {

// The campaign's judgement on a handful of lines: a clean one and a barely
// noisy one that get through, lines whose noise breaks the download somewhere
// along the way, and a line too noisy for the handshake. A run that exits 0
// must leave both images in the modem.
TEST(NoiseCampaign, JudgesEachRunByWhatTheModemHolds) {
  const ImageJudge judge(57600);
  struct Line {
    double noise;
    std::uint64_t seed;
  };
  const Line lines[] = {{0.0, 1}, {1e-8, 1}, {1e-6, 1}, {1e-6, 2}, {1e-6, 3}, {1e-5, 4}, {1e-3, 5}};
  std::vector<NoisyRun> runs;
  for (const Line& line : lines) {
    SCOPED_TRACE(::testing::Message() << line.noise << "@" << line.seed);
    const NoisyRun run = runNoisyDownload(judge, 57600, line.noise, line.seed);
    if (run.exitCode == 0) {
      EXPECT_TRUE(run.imagesHeld) << "a false success";
    }
    runs.push_back(run);
  }
  EXPECT_EQ(runs[0].exitCode, 0) << "a clean line";
  EXPECT_TRUE(runs[0].imagesHeld);
  EXPECT_NE(runs.back().exitCode, 0) << "an unusable line";
  EXPECT_FALSE(runs.back().imagesHeld);

  const CampaignTally counted = tally(runs);
  EXPECT_EQ(counted.runs, 7);
  EXPECT_EQ(counted.falseSuccesses, 0);
  int failed = 0;
  for (const auto& [status, count] : counted.failures) {
    EXPECT_NE(status, 0);
    failed += count;
  }
  EXPECT_EQ(counted.successes + failed, counted.runs);
}

// A tally counts a success without the images as false, never as a success.
TEST(NoiseCampaign, TallySeparatesFalseSuccesses) {
  const CampaignTally counted = tally({{1e-6, 1, 0, true},
                                       {1e-6, 2, 0, false},
                                       {1e-6, 3, 24, false},
                                       {1e-6, 4, 24, false},
                                       {1e-6, 5, 13, true}});
  EXPECT_EQ(counted.successes, 1);
  EXPECT_EQ(counted.falseSuccesses, 1);
  EXPECT_EQ(counted.heldButFailed, 1);
  EXPECT_EQ(failureSpread(counted), "13:1 24:2");
}

}  // namespace
}  // namespace kpz::bench
