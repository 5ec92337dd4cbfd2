// Downloads over noisy lines, and the judgement of each: did the run's exit
// status tell the truth about what the modem now holds?
//
// A run is a success when kpz exits with 0. The modem holds both images when
// the loader it received and started is the embedded loader byte for byte, the
// modem code it received is the embedded modem code byte for byte, its flash
// holds exactly what a clean download leaves there, and it has started the new
// firmware. A success without both images is a false success: the one outcome
// a downloader must never give.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modem/simulated_modem.h"

namespace kpz::bench {

// What a modem holds after a clean download, to judge other runs by.
class ImageJudge {
 public:
  // Runs one clean download at this rate to learn the flash it leaves.
  explicit ImageJudge(std::uint32_t bitsPerSecond);
  bool holdsBothImages(const modem::SimulatedModem& modem) const;

 private:
  std::vector<std::uint8_t> loader_;
  std::vector<std::uint8_t> modemCode_;
  std::vector<std::uint8_t> flash_;
};

struct NoisyRun {
  double noise = 0;  // bit error probability on the line, both ways
  std::uint64_t seed = 0;
  int exitCode = -1;
  bool imagesHeld = false;
};

// One quiet download at this rate over a line with this noise and seed.
NoisyRun runNoisyDownload(const ImageJudge& judge, std::uint32_t bitsPerSecond, double noise,
                          std::uint64_t seed);

struct CampaignTally {
  int runs = 0;
  int successes = 0;            // exit 0, both images held
  int falseSuccesses = 0;       // exit 0 without both images
  int heldButFailed = 0;        // both images held, yet a failure reported
  std::map<int, int> failures;  // exit status of the failed runs, and how many
};

CampaignTally tally(const std::vector<NoisyRun>& runs);
// "13:2 24:17 32:1": the failure statuses and their counts.
std::string failureSpread(const CampaignTally& tally);

}  // namespace kpz::bench
