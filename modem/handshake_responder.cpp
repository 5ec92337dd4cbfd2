#include "modem/handshake_responder.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "modem/modem_timing.h"
#include "wire/contract.h"

namespace kpz::modem {
namespace {

// The frame the auto-bauding receiver measures is lost, and the ones after it
// may be sampled out of step until a framing error puts the receiver back on
// the frames, so it answers once it has read the sequence's last three bytes
// cleanly at the measured rate: at any rate of the link at least those survive.
constexpr std::size_t kWakeUpMatchLength = 3;
static_assert(kWakeUpMatchLength <= wire::wakeUpSequence.size());

// What the no-sign-on fault answers instead of a sign-on value.
constexpr std::array<std::uint8_t, 2> kNotASignOn = {0x3F, 0x3F};
// What the bad-echo fault echoes.
constexpr std::uint8_t kBadEcho = static_cast<std::uint8_t>(~wire::speedProbe);

static_assert(pc::frameBits(pc::LineFormat{}) == wire::kFrameBits);
constexpr pc::LineRate kProbeRate{wire::kProbeDivisor};
constexpr pc::LineRate kEchoRate{wire::kEchoDivisor};

}  // namespace

HandshakeResponder::HandshakeResponder(ModemCore& core,
                                       std::function<void(ImageKind)> stageAccepted,
                                       std::function<void()> backToWaiting)
    : core_(core),
      stageAccepted_(std::move(stageAccepted)),
      backToWaiting_(std::move(backToWaiting)),
      stepTimer_(core.scheduler, [this] { backToWaiting_(); }),
      quietTimer_(core.scheduler, [this] { discarding_ = false; }) {}

void HandshakeResponder::restart() {
  listenAt(kHuntRate);
  wakeUpWindow_.clear();
  stepTimer_.cancel();
}

void HandshakeResponder::ignoreUntilQuiet() {
  discarding_ = true;
  quietTimer_.after(timing::kQuietAfterRefusal);
}

// Auto-bauding: a frame at a rate other than the receiver's is measured, not
// read, and the receiver follows it.
void HandshakeResponder::takeWakeUp(const pc::ReceivedFrame& frame) {
  if (discarding_) {
    ignoreUntilQuiet();
    return;
  }
  if (frame.senderRate != rxRate_) {
    listenAt(frame.senderRate);
    wakeUpWindow_.clear();
    return;
  }
  if (frame.framingError) {
    wakeUpWindow_.clear();
    return;
  }
  wakeUpWindow_.push_back(frame.byte);
  if (wakeUpWindow_.size() > kWakeUpMatchLength) {
    wakeUpWindow_.pop_front();
  }
  if (wakeUpWindow_.size() < kWakeUpMatchLength ||
      !std::equal(wakeUpWindow_.begin(), wakeUpWindow_.end(),
                  wire::wakeUpSequence.end() - kWakeUpMatchLength)) {
    return;
  }
  core_.userRate = rxRate_;
  core_.note("wake-up sequence at " + std::to_string(core_.userRate.bitsPerSecond()) + " bps");
  if (core_.faults.noSignOn) {
    for (const std::uint8_t b : kNotASignOn) {
      core_.send(b, core_.userRate);
    }
  } else {
    core_.send(core_.firmware == Firmware::kBootFirmware ? wire::kBootSignOn : wire::kLoaderSignOn,
               core_.userRate);
  }
  listenAt(kProbeRate);
  core_.state = ModemState::kAwaitingProbe;
  armStepTimer();
}

void HandshakeResponder::listenAt(pc::LineRate rate) {
  rxRate_ = rate;
  core_.line.receiveSettingsChanged(pc::LineSide::kFar);
}

void HandshakeResponder::armStepTimer() {
  stepTimer_.after(timing::kHandshakeStepTimeout);
}

void HandshakeResponder::takeProbe(const pc::ReceivedFrame& frame) {
  stepTimer_.cancel();
  listenAt(core_.userRate);
  if (frame.senderRate != kProbeRate || frame.framingError || frame.byte != wire::speedProbe ||
      core_.faults.noEcho) {
    backToWaiting_();
    return;
  }
  core_.state = ModemState::kIdentifying;
  core_.afterInEpisode(timing::kEchoDelay, [this] {
    const pc::Nanoseconds echoEnd = core_.scheduler.now() + kEchoRate.bitOffset(wire::kFrameBits);
    core_.send(core_.faults.badEcho ? kBadEcho : wire::speedProbe, kEchoRate);
    core_.afterInEpisode(echoEnd + timing::kIdentificationDelay - core_.scheduler.now(),
                         [this] { identify(); });
  });
}

// Country, platform, check byte, further byte, at the user's rate; then the stage.
void HandshakeResponder::identify() {
  const ModemConfig& config = core_.config;
  for (const std::uint8_t b :
       {config.country, config.platform, core_.faults.checkByte.value_or(config.checkByte),
        config.furtherByte}) {
    core_.send(b, core_.userRate);
  }
  stageBytes_.clear();
  core_.state = ModemState::kAwaitingStage;
  armStepTimer();
}

void HandshakeResponder::takeStage(std::uint8_t byte) {
  if (stageBytes_.empty() && byte == wire::kRejectByte) {
    backToWaiting_();
    return;
  }
  stageBytes_.push_back(byte);
  if (stageBytes_.size() < 3) {
    return;
  }
  stepTimer_.cancel();
  const bool boot = core_.firmware == Firmware::kBootFirmware;
  const std::uint8_t stage = boot ? wire::kLoaderStage : wire::kModemCodeStage;
  const auto& code = boot ? wire::loaderStageCode : wire::modemCodeStageCode;
  if (stageBytes_ != std::vector<std::uint8_t>{stage, code[0], code[1]}) {
    core_.note("stage " + std::to_string(stageBytes_[0]) + " refused");
    core_.send(wire::kHandshakeFailed, core_.userRate);
    core_.send(wire::kHandshakeFailed, core_.userRate);
    backToWaiting_();
    return;
  }
  stageAccepted_(boot ? ImageKind::kLoader : ImageKind::kModemCode);
}

}  // namespace kpz::modem
