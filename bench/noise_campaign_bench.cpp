// The noise campaign: quiet fast-mode downloads over seeded noisy lines, from
// almost clean (a flipped bit in one download of thirty) to unusable (the
// handshake never gets through), at the default rate and at the fastest, where
// the modem paces the stream with XOFF and XON. Each row: how many runs, how
// many succeeded with both images in the modem, how many FALSE SUCCESSES
// (exit 0 without both images; the goal is 0), how many held both images yet
// reported a failure (a verdict lost on the way back), and in its label the
// spread of failure statuses ("24:17" is 17 runs that ended with 24).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/noise_campaign.h"

namespace {

using kpz::bench::CampaignTally;
using kpz::bench::ImageJudge;
using kpz::bench::NoisyRun;

// Bit error probabilities: a download puts some 3.4 million bits on the line.
constexpr double kLevels[] = {1e-8, 3e-8, 1e-7, 3e-7, 1e-6, 1e-5, 1e-4, 1e-3};
constexpr int kLevelCount = static_cast<int>(std::size(kLevels));
constexpr int kSeedsPerLevel = 25;

std::vector<NoisyRun> runLevel(const ImageJudge& judge, std::uint32_t bitsPerSecond, int level) {
  std::vector<NoisyRun> runs;
  for (int seed = 1; seed <= kSeedsPerLevel; ++seed) {
    // A seed of its own for every run of the campaign.
    const auto campaignSeed = static_cast<std::uint64_t>(level * 1000 + seed);
    runs.push_back(
        kpz::bench::runNoisyDownload(judge, bitsPerSecond, kLevels[level], campaignSeed));
  }
  return runs;
}

void report(benchmark::State& state, const CampaignTally& tally, const std::string& what) {
  state.counters["runs"] = tally.runs;
  state.counters["successes"] = tally.successes;
  state.counters["FALSE_SUCCESSES"] = tally.falseSuccesses;
  state.counters["held_but_failed"] = tally.heldButFailed;
  state.SetLabel(what + " failures " + kpz::bench::failureSpread(tally));
}

// One noise level at one rate: Args(level index, bit rate).
void BM_NoiseCampaign(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto bitsPerSecond = static_cast<std::uint32_t>(state.range(1));
  const ImageJudge judge(bitsPerSecond);
  CampaignTally tally;
  for (auto _ : state) {
    tally = kpz::bench::tally(runLevel(judge, bitsPerSecond, level));
  }
  char noise[32];
  std::snprintf(noise, sizeof noise, "noise %.0e", kLevels[level]);
  report(state, tally, noise);
}
BENCHMARK(BM_NoiseCampaign)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kLevelCount - 1, 1), {57600, 115200}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The whole campaign at once, every level at both rates.
void BM_NoiseCampaignTotal(benchmark::State& state) {
  CampaignTally tally;
  for (auto _ : state) {
    std::vector<NoisyRun> runs;
    for (const std::uint32_t bitsPerSecond : {57600u, 115200u}) {
      const ImageJudge judge(bitsPerSecond);
      for (int level = 0; level < kLevelCount; ++level) {
        const std::vector<NoisyRun> levelRuns = runLevel(judge, bitsPerSecond, level);
        runs.insert(runs.end(), levelRuns.begin(), levelRuns.end());
      }
    }
    tally = kpz::bench::tally(runs);
  }
  report(state, tally, "all levels, both rates:");
}
BENCHMARK(BM_NoiseCampaignTotal)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
