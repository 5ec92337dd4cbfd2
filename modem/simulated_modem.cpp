#include "modem/simulated_modem.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "modem/command_interpreter.h"
#include "modem/modem_timing.h"
#include "modem/modem_transmitter.h"
#include "pc/trace.h"
#include "wire/contract.h"

namespace kpz::modem {
namespace {

using pc::Nanoseconds;

// The auto-bauding receiver listens at the fastest rate, so that measuring
// the first frame costs as little of the sequence as it can. The frame it
// measures is lost, and the ones after it may be sampled out of step until a
// framing error puts the receiver back on the frames, so it answers once it
// has read the sequence's last three bytes cleanly at the measured rate: at any
// rate of the link at least those survive.
constexpr pc::LineRate kHuntRate{1};
constexpr std::size_t kWakeUpMatchLength = 3;
static_assert(kWakeUpMatchLength <= wire::wakeUpSequence.size());

// What the no-sign-on fault answers instead of a sign-on value.
constexpr std::array<std::uint8_t, 2> kNotASignOn = {0x3F, 0x3F};
// What the bad-echo fault echoes.
constexpr std::uint8_t kBadEcho = static_cast<std::uint8_t>(~wire::speedProbe);
// What the at-chatty fault keeps saying.
constexpr std::string_view kChatter = "\r\nRING\r\n";

constexpr std::uint32_t kFrameBits = 10;  // start bit, 8 data bits, stop bit
constexpr pc::LineRate kProbeRate{wire::kProbeDivisor};
constexpr pc::LineRate kEchoRate{wire::kEchoDivisor};

std::size_t kindIndex(ImageKind kind) {
  return kind == ImageKind::kLoader ? 0 : 1;
}

// The modem's receive buffer: a fixed ring, as the firmware's is. The serial
// interrupt never adds to a full one (the byte is lost instead).
class ReceiveBuffer {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::uint8_t front() const { return bytes_[head_]; }
  void push_back(std::uint8_t byte) {
    bytes_[(head_ + count_) % kReceiveBufferSize] = byte;
    ++count_;
  }
  void pop_front() {
    head_ = (head_ + 1) % kReceiveBufferSize;
    --count_;
  }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<std::uint8_t, kReceiveBufferSize> bytes_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

struct SimulatedModem::Impl final : pc::LineReceiver {
  using Token = std::uint64_t;

  Impl(pc::Scheduler& s, pc::SerialLine& l, ModemConfig c)
      : scheduler(s), line(l), config(std::move(c)), faults(FaultSet::from(config.faults)) {
    line.attach(pc::LineSide::kFar, this);
    if (faults.silent) {
      transmitter.mute();
    }
    if (faults.noise) {
      line.setNoise(faults.noise->probability, faults.noise->seed);
    }
  }

  ~Impl() override {
    line.attach(pc::LineSide::kFar, nullptr);
    if (faults.noise) {
      line.setNoise(0.0);
    }
    for (const auto& [token, id] : events) {
      scheduler.cancel(id);
    }
  }

  // --- events ---------------------------------------------------------------

  // Runs action at time unless cancelled first; every event the modem has
  // scheduled is cancelled when it is destroyed.
  Token schedule(Nanoseconds time, std::function<void()> action) {
    const Token token = nextToken++;
    const auto id =
        scheduler.at(std::max(time, scheduler.now()), [this, token, action = std::move(action)] {
          events.erase(token);
          action();
        });
    events.emplace(token, id);
    return token;
  }
  Token after(Nanoseconds delay, std::function<void()> action) {
    return schedule(scheduler.now() + delay, std::move(action));
  }
  // As after(), but dropped when the firmware has moved on meanwhile (a
  // failed stream, a reset): only events of the current episode run.
  Token afterInEpisode(Nanoseconds delay, std::function<void()> action) {
    return after(delay, [this, episodeThen = episode, action = std::move(action)] {
      if (episode == episodeThen) {
        action();
      }
    });
  }

  // A comment in the line's trace, when there is one, on what the modem did.
  void note(const std::string& text) {
    if (pc::Trace* trace = line.trace()) {
      const double seconds = static_cast<double>(scheduler.now()) / timing::kSecond;
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%.6f modem: ", seconds);
      trace->comment(stamp + text);
    }
  }

  // --- transmitter ------------------------------------------------------------

  void send(std::uint8_t byte, pc::LineRate rate) { transmitter.send(byte, rate); }
  void sendText(std::string_view text) {
    for (const char c : text) {
      send(static_cast<std::uint8_t>(c), userRate);
    }
  }

  // Sends XOFF or XON when the wish to hold the line changes. A flow byte not
  // yet sent and its opposite cancel out: the sender never saw the first.
  void updateFlow() {
    const bool hold = bufferHigh || faultHold;
    if (hold == lineHeld) {
      return;
    }
    lineHeld = hold;
    holds += hold ? 1 : 0;
    transmitter.sendFlow(hold ? wire::kXoff : wire::kXon, userRate);
    // The sender is not to blame for a pause the modem asked for.
    if (hold) {
      gapTimer.cancel();
    } else if (streamStarted && state == ModemState::kReceiving) {
      armGapTimer();
    }
  }

  // --- receiver ---------------------------------------------------------------

  pc::LineRate receiveRate() const override { return rxRate; }

  void frameReceived(const pc::ReceivedFrame& frame) override {
    switch (state) {
      case ModemState::kWaitingForWakeUp:
        takeWakeUp(frame);
        break;
      case ModemState::kAwaitingProbe:
        takeProbe(frame);
        break;
      case ModemState::kAwaitingStage:
        takeStage(frame.byte);
        break;
      case ModemState::kErasing:
      case ModemState::kReceiving:
        takeStreamByte(frame.byte);
        break;
      case ModemState::kCommandMode:
        takeCommandByte(frame.byte);
        break;
      case ModemState::kIdentifying:
      case ModemState::kVerifying:
      case ModemState::kResetting:
        break;
    }
  }

  // --- handshake --------------------------------------------------------------

  void waitForWakeUp() {
    ++episode;
    state = ModemState::kWaitingForWakeUp;
    rxRate = kHuntRate;
    wakeUpWindow.clear();
    stepTimer.cancel();
    gapTimer.cancel();
    rxBuffer.clear();
    busy = false;
    bufferHigh = false;
    faultHold = false;
    lineHeld = false;
    transmitter.dropFlow();
  }

  // Auto-bauding: a frame at a rate other than the receiver's is measured, not
  // read, and the receiver follows it.
  void takeWakeUp(const pc::ReceivedFrame& frame) {
    if (discarding) {
      armQuietTimer();
      return;
    }
    if (frame.senderRate != rxRate) {
      rxRate = frame.senderRate;
      wakeUpWindow.clear();
      return;
    }
    if (frame.framingError) {
      wakeUpWindow.clear();
      return;
    }
    wakeUpWindow.push_back(frame.byte);
    if (wakeUpWindow.size() > kWakeUpMatchLength) {
      wakeUpWindow.pop_front();
    }
    if (wakeUpWindow.size() < kWakeUpMatchLength ||
        !std::equal(wakeUpWindow.begin(), wakeUpWindow.end(),
                    wire::wakeUpSequence.end() - kWakeUpMatchLength)) {
      return;
    }
    userRate = rxRate;
    note("wake-up sequence at " + std::to_string(userRate.bitsPerSecond()) + " bps");
    if (faults.noSignOn) {
      for (const std::uint8_t b : kNotASignOn) {
        send(b, userRate);
      }
    } else {
      send(firmware == Firmware::kBootFirmware ? kBootSignOn : kLoaderSignOn, userRate);
    }
    rxRate = kProbeRate;
    state = ModemState::kAwaitingProbe;
    armStepTimer();
  }

  void armStepTimer() { stepTimer.after(timing::kHandshakeStepTimeout); }

  void takeProbe(const pc::ReceivedFrame& frame) {
    stepTimer.cancel();
    rxRate = userRate;
    if (frame.senderRate != kProbeRate || frame.framingError || frame.byte != wire::speedProbe ||
        faults.noEcho) {
      waitForWakeUp();
      return;
    }
    state = ModemState::kIdentifying;
    afterInEpisode(timing::kEchoDelay, [this] {
      const Nanoseconds echoEnd = scheduler.now() + kEchoRate.bitOffset(kFrameBits);
      send(faults.badEcho ? kBadEcho : wire::speedProbe, kEchoRate);
      afterInEpisode(echoEnd + timing::kIdentificationDelay - scheduler.now(), [this] {
        for (const std::uint8_t b :
             {config.country, config.platform, faults.checkByte.value_or(config.checkByte),
              config.furtherByte}) {
          send(b, userRate);
        }
        stageBytes.clear();
        state = ModemState::kAwaitingStage;
        armStepTimer();
      });
    });
  }

  void takeStage(std::uint8_t byte) {
    if (stageBytes.empty() && byte == wire::kRejectByte) {
      waitForWakeUp();
      return;
    }
    stageBytes.push_back(byte);
    if (stageBytes.size() < 3) {
      return;
    }
    stepTimer.cancel();
    const bool boot = firmware == Firmware::kBootFirmware;
    const std::uint8_t stage = boot ? wire::kLoaderStage : wire::kModemCodeStage;
    const auto& code = boot ? wire::loaderStageCode : wire::modemCodeStageCode;
    if (stageBytes != std::vector<std::uint8_t>{stage, code[0], code[1]}) {
      note("stage " + std::to_string(stageBytes[0]) + " refused");
      send(wire::kHandshakeFailed, userRate);
      send(wire::kHandshakeFailed, userRate);
      waitForWakeUp();
      return;
    }
    beginStage(boot ? ImageKind::kLoader : ImageKind::kModemCode);
  }

  // --- stream -----------------------------------------------------------------

  void beginStage(ImageKind kind) {
    state = ModemState::kErasing;
    imageKind = kind;
    received[kindIndex(kind)].clear();
    reader.emplace(flash, kind);
    arrival = {};
    rxBuffer.clear();
    bufferPeak = 0;
    holds = 0;
    streamStarted = false;
    busy = true;
    if (!faults.noReports) {
      send(faults.firstReport.value_or(wire::kErasing), userRate);
    }
    flash.erase();
    afterInEpisode(timing::kEraseTime, [this] {
      if (!faults.noReports) {
        send(faults.secondReport.value_or(wire::kErased), userRate);
      }
      state = ModemState::kReceiving;
      busy = false;
      drain();
    });
  }

  // Re-armed by every stream byte: moving the one timer costs no allocation.
  void armGapTimer() { gapTimer.after(timing::kGapTimeout); }

  // What the serial interrupt does with a stream byte: into the buffer, or
  // lost when the buffer is full.
  void takeStreamByte(std::uint8_t byte) {
    received[kindIndex(imageKind)].push_back(byte);
    streamStarted = true;
    if (!lineHeld) {
      armGapTimer();
    }
    if (rxBuffer.size() >= kReceiveBufferSize) {
      failStream(wire::kBadLineChecksum);
      return;
    }
    if (!noteArrival(byte)) {
      return;
    }
    rxBuffer.push_back(byte);
    bufferPeak = std::max(bufferPeak, rxBuffer.size());
    if (!bufferHigh && rxBuffer.size() >= kHighWaterMark) {
      bufferHigh = true;
      updateFlow();
    }
    drain();
  }

  // What the firmware's main loop does: read buffered bytes until a flash
  // operation makes it busy.
  void drain() {
    while (state == ModemState::kReceiving && !busy && !rxBuffer.empty()) {
      const std::uint8_t byte = rxBuffer.front();
      rxBuffer.pop_front();
      if (bufferHigh && rxBuffer.size() <= kLowWaterMark) {
        bufferHigh = false;
        updateFlow();
      }
      handleStep(reader->take(byte));
    }
  }

  // Follows the record boundaries as bytes arrive, ahead of the reader, so
  // that the faults tied to a record act the moment it has come in. False when
  // such a fault has ended the stream.
  bool noteArrival(std::uint8_t byte) {
    if (arrival.taken == 0) {
      arrival.length = byte;
    } else if (arrival.taken == 3) {
      arrival.type = byte;
    }
    if (++arrival.taken < 5u + arrival.length) {
      return true;
    }
    arrival.taken = 0;
    ++arrival.records;
    for (const RecordFault& f : errorFaults()) {
      if (f.record == arrival.records) {
        failStream(f.value);
        return false;
      }
    }
    if (imageKind == ImageKind::kModemCode) {
      applyModemCodeFaults(arrival.type, arrival.records);
    }
    return true;
  }

  const std::vector<RecordFault>& errorFaults() const {
    return imageKind == ImageKind::kLoader ? faults.loaderErrors : faults.modemErrors;
  }

  void handleStep(const ReadStep& step) {
    if (step.kind == ReadStep::Kind::kMore) {
      return;
    }
    if (step.kind == ReadStep::Kind::kFailed) {
      failStream(step.status);
      return;
    }
    const Nanoseconds programming = step.pagesProgrammed * timing::kPageSetupTime +
                                    step.bytesProgrammed * timing::kPageByteTime;
    if (step.kind == ReadStep::Kind::kEnd) {
      state = ModemState::kVerifying;
      gapTimer.cancel();
      const Nanoseconds crcTime =
          timing::kCrcSetupTime + reader->dataBytes() * timing::kCrcByteTime;
      afterInEpisode(programming + crcTime, [this, verdict = step.status] { answer(verdict); });
      return;
    }
    if (programming > 0) {
      busy = true;
      afterInEpisode(programming, [this] {
        busy = false;
        drain();
      });
    }
  }

  void applyModemCodeFaults(std::uint8_t recordType, std::uint32_t record) {
    for (const RecordFault& f : faults.strayBytes) {
      if (f.record == record) {
        send(f.value, userRate);
      }
    }
    if (record == kMidStreamRecord && faults.earlySuccess) {
      send(wire::kSuccess, userRate);
    }
    if (record == kMidStreamRecord && faults.xoffHold) {
      faultHold = true;
      updateFlow();
    }
    if (recordType == record_type::kStartSegmentAddress && faults.xoffNearEnd) {
      faultHold = true;
      updateFlow();
      afterInEpisode(timing::kNearEndHoldTime, [this] {
        faultHold = false;
        updateFlow();
      });
    }
  }

  // After a refused stream the modem lets the rest of it go by, and listens
  // for the wake-up sequence again once the line has been quiet a while, so
  // that nothing in the stream's tail is taken for one.
  void armQuietTimer() {
    discarding = true;
    quietTimer.after(timing::kQuietAfterRefusal);
  }

  // Reports an error and takes no more of the stream.
  void failStream(std::uint8_t code) {
    note("stream refused with " + std::to_string(code) + " after " +
         std::to_string(received[kindIndex(imageKind)].size()) + " bytes" + bufferSummary());
    send(code, userRate);
    waitForWakeUp();
    armQuietTimer();
  }

  // The verdict, then what the firmware does next: the boot firmware starts
  // the loader it received, the loader the new firmware.
  std::string bufferSummary() const {
    return "; receive buffer peak " + std::to_string(bufferPeak) + " of " +
           std::to_string(kReceiveBufferSize) + " bytes, line held " + std::to_string(holds) +
           " times";
  }

  void answer(std::uint8_t verdict) {
    note("verdict " + std::to_string(verdict) + bufferSummary());
    const std::optional<VerdictFault>& replaced =
        imageKind == ImageKind::kLoader ? faults.loaderVerdict : faults.modemVerdict;
    if (!replaced) {
      send(verdict, userRate);
    } else if (!replaced->none) {
      send(replaced->value, userRate);
    }
    if (verdict != wire::kSuccess) {
      waitForWakeUp();
      return;
    }
    state = ModemState::kResetting;
    if (firmware == Firmware::kBootFirmware) {
      afterInEpisode(faults.slowReset ? timing::kSlowResetTime : timing::kLoaderResetTime, [this] {
        firmware = Firmware::kLoader;
        note("loader started");
        waitForWakeUp();
      });
    } else {
      afterInEpisode(timing::kRestartTime, [this] {
        firmware = Firmware::kNewFirmware;
        state = ModemState::kCommandMode;
        note("new firmware started");
      });
    }
  }

  // --- new firmware -----------------------------------------------------------

  void takeCommandByte(std::uint8_t byte) {
    if (faults.atSilent) {
      return;
    }
    const std::size_t linesBefore = interpreter.linesAnswered();
    sendText(interpreter.take(byte));
    if (interpreter.linesAnswered() != linesBefore && faults.atChattySeconds) {
      chatterUntil = scheduler.now() + *faults.atChattySeconds * timing::kSecond;
      if (!chatterTimer.pending()) {
        chatterTimer.after(timing::kChatterInterval);
      }
    }
  }

  void chatter() {
    if (scheduler.now() > chatterUntil) {
      return;
    }
    sendText(kChatter);
    chatterTimer.after(timing::kChatterInterval);
  }

  // --- state ------------------------------------------------------------------

  pc::Scheduler& scheduler;
  pc::SerialLine& line;
  ModemConfig config;
  FaultSet faults;

  std::map<Token, pc::Scheduler::EventId> events;
  Token nextToken = 0;
  std::uint64_t episode = 0;

  Firmware firmware = Firmware::kBootFirmware;
  ModemState state = ModemState::kWaitingForWakeUp;
  pc::LineRate rxRate = kHuntRate;
  pc::LineRate userRate = kHuntRate;  // until a wake-up sequence has been measured
  std::deque<std::uint8_t> wakeUpWindow;
  std::vector<std::uint8_t> stageBytes;
  pc::Scheduler::Timer stepTimer{scheduler, [this] { waitForWakeUp(); }};
  bool discarding = false;  // letting a refused stream's tail go by
  pc::Scheduler::Timer quietTimer{scheduler, [this] { discarding = false; }};

  ModemTransmitter transmitter{scheduler, line};

  Flash flash;
  ImageKind imageKind = ImageKind::kLoader;
  std::optional<RecordReader> reader;
  struct {
    std::uint32_t taken = 0;  // bytes of the arriving record so far
    std::uint32_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t records = 0;  // records arrived whole
  } arrival;
  std::array<std::vector<std::uint8_t>, 2> received;
  ReceiveBuffer rxBuffer;
  std::size_t bufferPeak = 0;
  std::size_t holds = 0;  // XOFFs wished for in this stream
  bool streamStarted = false;
  bool busy = false;
  bool bufferHigh = false;
  bool faultHold = false;
  bool lineHeld = false;
  pc::Scheduler::Timer gapTimer{scheduler, [this] { failStream(wire::kInterGapTimeout); }};

  CommandInterpreter interpreter;
  Nanoseconds chatterUntil = 0;
  pc::Scheduler::Timer chatterTimer{scheduler, [this] { chatter(); }};
};

SimulatedModem::SimulatedModem(pc::Scheduler& scheduler, pc::SerialLine& line, ModemConfig config)
    : impl_(std::make_unique<Impl>(scheduler, line, std::move(config))) {}

SimulatedModem::~SimulatedModem() = default;

Firmware SimulatedModem::firmware() const {
  return impl_->firmware;
}
ModemState SimulatedModem::state() const {
  return impl_->state;
}
const Flash& SimulatedModem::flash() const {
  return impl_->flash;
}
pc::LineRate SimulatedModem::userRate() const {
  return impl_->userRate;
}
const std::vector<std::uint8_t>& SimulatedModem::streamReceived(ImageKind kind) const {
  return impl_->received[kindIndex(kind)];
}
std::uint32_t SimulatedModem::recordsRead() const {
  return impl_->reader ? impl_->reader->records() : 0;
}
std::size_t SimulatedModem::bufferLevel() const {
  return impl_->rxBuffer.size();
}
std::size_t SimulatedModem::bufferPeak() const {
  return impl_->bufferPeak;
}
bool SimulatedModem::holdingLine() const {
  return impl_->lineHeld;
}

}  // namespace kpz::modem
