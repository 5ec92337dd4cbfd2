// The modem's life cycle: which part of its firmware takes what the line
// brings in each state, the verdict on a stream, and the resets into the
// loader and the new firmware that a verdict of 20 starts. The handshake, the
// stream and the command mode are parts of their own.
#include "modem/simulated_modem.h"

#include <optional>
#include <string>
#include <utility>

#include "modem/command_mode.h"
#include "modem/handshake_responder.h"
#include "modem/modem_core.h"
#include "modem/modem_timing.h"
#include "modem/stream_receiver.h"
#include "wire/contract.h"

namespace kpz::modem {

struct SimulatedModem::Impl final : pc::LineReceiver {
  Impl(pc::Scheduler& s, pc::SerialLine& l, ModemConfig c) : core(s, l, std::move(c)) {
    core.line.attach(pc::LineSide::kFar, this);
    if (core.faults.silent) {
      core.transmitter.mute();
    }
    if (core.faults.noise) {
      core.line.setNoise(core.faults.noise->probability, core.faults.noise->seed);
    }
  }

  ~Impl() override {
    core.line.attach(pc::LineSide::kFar, nullptr);
    if (core.faults.noise) {
      core.line.setNoise(0.0);
    }
  }

  pc::LineRate receiveRate() const override { return handshake.receiveRate(); }
  pc::ReceiveSettings receiveSettings() const override { return {handshake.receiveRate(), {}}; }
  // The handshake tells the line at every change of its rate.
  bool tellsSettingsChanges() const override { return true; }

  // A stream byte, nearly every frame of a download, goes straight to the
  // stream; the rest of the states out of line, so that it saves no registers
  // for them.
  void frameReceived(const pc::ReceivedFrame& frame) override {
    if (core.state == ModemState::kReceiving) [[likely]] {
      stream.take(frame.byte);
      return;
    }
    frameReceivedOtherwise(frame);
  }
  [[gnu::noinline]] void frameReceivedOtherwise(const pc::ReceivedFrame& frame) {
    switch (core.state) {
      case ModemState::kWaitingForWakeUp:
        handshake.takeWakeUp(frame);
        break;
      case ModemState::kAwaitingProbe:
        handshake.takeProbe(frame);
        break;
      case ModemState::kAwaitingStage:
        handshake.takeStage(frame.byte);
        break;
      case ModemState::kErasing:
      case ModemState::kReceiving:
        stream.take(frame.byte);
        break;
      case ModemState::kCommandMode:
        commandMode.take(frame.byte);
        break;
      case ModemState::kIdentifying:
      case ModemState::kVerifying:
      case ModemState::kResetting:
        break;
    }
  }

  // A new episode: the firmware listens for the wake-up sequence again, and
  // nothing of what it was doing goes on.
  void waitForWakeUp() {
    core.newEpisode();
    core.state = ModemState::kWaitingForWakeUp;
    handshake.restart();
    stream.reset();
  }

  // After a refused stream the modem lets the rest of it go by before it
  // listens again.
  void streamRefused() {
    waitForWakeUp();
    handshake.ignoreUntilQuiet();
  }

  // The verdict, then what the firmware does next: the boot firmware starts
  // the loader it received, the loader the new firmware.
  void answer(std::uint8_t verdict) {
    core.note("verdict " + std::to_string(verdict) + stream.bufferSummary());
    const std::optional<VerdictFault>& replaced =
        stream.kind() == ImageKind::kLoader ? core.faults.loaderVerdict : core.faults.modemVerdict;
    if (!replaced) {
      core.send(verdict, core.userRate);
    } else if (!replaced->none) {
      core.send(replaced->value, core.userRate);
    }
    if (verdict != wire::kSuccess) {
      waitForWakeUp();
      return;
    }
    core.state = ModemState::kResetting;
    if (core.firmware == Firmware::kBootFirmware) {
      const pc::Nanoseconds reset =
          core.faults.slowReset ? timing::kSlowResetTime : timing::kLoaderResetTime;
      core.afterInEpisode(reset, [this] {
        core.firmware = Firmware::kLoader;
        core.note("loader started");
        waitForWakeUp();
      });
    } else {
      core.afterInEpisode(timing::kRestartTime, [this] {
        core.firmware = Firmware::kNewFirmware;
        core.state = ModemState::kCommandMode;
        core.note("new firmware started");
      });
    }
  }

  ModemCore core;
  HandshakeResponder handshake{core, [this](ImageKind kind) { stream.begin(kind); },
                               [this] { waitForWakeUp(); }};
  StreamReceiver stream{core, [this](std::uint8_t verdict) { answer(verdict); },
                        [this] { streamRefused(); }};
  CommandMode commandMode{core};
};

SimulatedModem::SimulatedModem(pc::Scheduler& scheduler, pc::SerialLine& line, ModemConfig config)
    : impl_(std::make_unique<Impl>(scheduler, line, std::move(config))) {}

SimulatedModem::~SimulatedModem() = default;

Firmware SimulatedModem::firmware() const {
  return impl_->core.firmware;
}
ModemState SimulatedModem::state() const {
  return impl_->core.state;
}
const Flash& SimulatedModem::flash() const {
  return impl_->stream.flash();
}
pc::LineRate SimulatedModem::userRate() const {
  return impl_->core.userRate;
}
const std::vector<std::uint8_t>& SimulatedModem::streamReceived(ImageKind kind) const {
  return impl_->stream.received(kind);
}
std::uint32_t SimulatedModem::recordsRead() const {
  return impl_->stream.recordsRead();
}
std::size_t SimulatedModem::bufferLevel() const {
  return impl_->stream.bufferLevel();
}
std::size_t SimulatedModem::bufferPeak() const {
  return impl_->stream.bufferPeak();
}
bool SimulatedModem::holdingLine() const {
  return impl_->stream.holdingLine();
}

}  // namespace kpz::modem
