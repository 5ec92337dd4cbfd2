/*
 * Judges noisy downloads against a clean one. An ImageJudge must be built first, at the cost of
 * one full download; after that it is only read, so many runs can share it. Each noisy run then
 * yields an exit code and a separate verdict on the modem's contents, and the tally sorts runs by
 * comparing the two.
 */
#include "bench/noise_campaign.h"

#include <algorithm>
#include <stdexcept>

#include "bench/quiet_download.h"
#include "image/embedded_streams.h"
#include "modem/faults.h"

namespace kpz::bench {

ImageJudge::ImageJudge(std::uint32_t bitsPerSecond)
    : loader_(loaderStream()), modemCode_(modemCodeStream()) {
  // The modem lives only inside runQuietDownload, so its cells are copied out in the callback.
  const QuietDownload clean =
      runQuietDownload(bitsPerSecond, {}, nullptr, [this](const modem::SimulatedModem& modem) {
        const auto cells = modem.flash().contents();
        flash_.assign(cells.begin(), cells.end());
      });
  // The callback runs after a failed download too, so a filled flash_ alone does not prove a clean
  // run.
  if (clean.exitCode != 0 || flash_.empty()) {
    throw std::runtime_error("the clean download to judge by failed");
  }
}

// The four-iterator std::equal also compares lengths, so a flash of another size is a mismatch.
bool ImageJudge::holdsBothImages(const modem::SimulatedModem& modem) const {
  const auto cells = modem.flash().contents();
  return modem.firmware() == modem::Firmware::kNewFirmware &&
         modem.streamReceived(modem::ImageKind::kLoader) == loader_ &&
         modem.streamReceived(modem::ImageKind::kModemCode) == modemCode_ &&
         std::equal(cells.begin(), cells.end(), flash_.begin(), flash_.end());
}

NoisyRun runNoisyDownload(const ImageJudge& judge, std::uint32_t bitsPerSecond, double noise,
                          std::uint64_t seed) {
  modem::ModemConfig config;
  modem::Fault fault;
  fault.name = "noise";
  fault.probability = noise;
  fault.seed = seed;
  config.faults.push_back(fault);
  NoisyRun run{noise, seed, -1, false};
  run.exitCode =
      runQuietDownload(bitsPerSecond, config, nullptr, [&](const modem::SimulatedModem& modem) {
        run.imagesHeld = judge.holdsBothImages(modem);
      }).exitCode;
  return run;
}

CampaignTally tally(const std::vector<NoisyRun>& runs) {
  CampaignTally result;
  for (const NoisyRun& run : runs) {
    ++result.runs;
    if (run.exitCode == 0) {
      ++(run.imagesHeld ? result.successes : result.falseSuccesses);
    } else {
      ++result.failures[run.exitCode];
      // A subset of failures, not a further outcome: exit 13 with both images held adds one to
      // failures[13] and one here.
      result.heldButFailed += run.imagesHeld ? 1 : 0;
    }
  }
  return result;
}

std::string failureSpread(const CampaignTally& tally) {
  std::string spread;
  for (const auto& [status, count] : tally.failures) {
    spread += (spread.empty() ? "" : " ") + std::to_string(status) + ":" + std::to_string(count);
  }
  return spread;
}

}  // namespace kpz::bench
