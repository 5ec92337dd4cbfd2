#include "modem/stream_receiver.h"

#include <algorithm>
#include <utility>

#include "wire/contract.h"

namespace kpz::modem {
namespace {

std::size_t kindIndex(ImageKind kind) {
  return kind == ImageKind::kLoader ? 0 : 1;
}

}  // namespace

StreamReceiver::StreamReceiver(ModemCore& core, std::function<void(std::uint8_t)> verdictReady,
                               std::function<void()> refused)
    : core_(core),
      verdictReady_(std::move(verdictReady)),
      refused_(std::move(refused)),
      gapTimer_(core.scheduler, [this] { gapTimerDue(); }) {}

const std::vector<std::uint8_t>& StreamReceiver::received(ImageKind kind) const {
  return received_[kindIndex(kind)];
}

void StreamReceiver::reset() {
  stopGapTimer();
  rxBuffer_.clear();
  busy_ = false;
  bufferHigh_ = false;
  faultHold_ = false;
  lineHeld_ = false;
  core_.transmitter.dropFlow();
}

void StreamReceiver::begin(ImageKind kind) {
  core_.state = ModemState::kErasing;
  imageKind_ = kind;
  receiving_ = &received_[kindIndex(kind)];
  receiving_->clear();
  reader_.emplace(flash_, kind);
  arrival_ = {};
  rxBuffer_.clear();
  bufferPeak_ = 0;
  holds_ = 0;
  streamStarted_ = false;
  busy_ = true;
  if (!core_.faults.noReports) {
    core_.send(core_.faults.firstReport.value_or(wire::kErasing), core_.userRate);
  }
  flash_.erase();
  core_.afterInEpisode(timing::kEraseTime, [this] {
    if (!core_.faults.noReports) {
      core_.send(core_.faults.secondReport.value_or(wire::kErased), core_.userRate);
    }
    core_.state = ModemState::kReceiving;
    busy_ = false;
    drain();
  });
}

// Sends XOFF or XON when the wish to hold the line changes. A flow byte not
// yet sent and its opposite cancel out: the sender never saw the first.
void StreamReceiver::updateFlow() {
  const bool hold = bufferHigh_ || faultHold_;
  if (hold == lineHeld_) {
    return;
  }
  lineHeld_ = hold;
  holds_ += hold ? 1 : 0;
  core_.transmitter.sendFlow(hold ? wire::kXoff : wire::kXon, core_.userRate);
  // The sender is not to blame for a pause the modem asked for.
  if (hold) {
    stopGapTimer();
  } else if (streamStarted_ && core_.state == ModemState::kReceiving) {
    armGapTimer();
  }
}

void StreamReceiver::startGapTimer() {
  gapArmed_ = true;
  gapTimer_.at(gapFrom_ + timing::kGapTimeout);
}

void StreamReceiver::stopGapTimer() {
  gapArmed_ = false;
  gapTimer_.cancel();
}

void StreamReceiver::gapTimerDue() {
  const pc::Nanoseconds due = gapFrom_ + timing::kGapTimeout;
  if (core_.scheduler.now() < due) {
    gapTimer_.at(due);
    return;
  }
  gapArmed_ = false;
  fail(wire::kInterGapTimeout);
}

// One byte just taken out of the buffer: XON once the buffer is low again,
// then the byte goes to the record reader. True when it did more than that.
bool StreamReceiver::readByte(std::uint8_t byte) {
  bool more = false;
  if (bufferHigh_ && rxBuffer_.size() <= kLowWaterMark) [[unlikely]] {
    bufferHigh_ = false;
    updateFlow();
    more = true;
  }
  const ReadStep step = reader_->take(byte);
  if (step.kind != ReadStep::Kind::kMore) [[unlikely]] {
    handleStep(step);
    more = true;
  }
  return more;
}

void StreamReceiver::take(std::uint8_t byte) {
  if (receiving_->size() != receiving_->capacity()) [[likely]] {
    receiving_->push_back(byte);
  } else {
    keepGrowing(byte);
  }
  if (!streamStarted_) [[unlikely]] {
    // Whichever way the first byte goes, the buffer has held one byte.
    streamStarted_ = true;
    bufferPeak_ = std::max<std::size_t>(bufferPeak_, 1);
  }
  if (!lineHeld_) {
    armGapTimer();
  }
  if (rxBuffer_.size() >= kReceiveBufferSize) {
    fail(wire::kBadLineChecksum);
    return;
  }
  if (--arrival_.left == 0 && !noteBoundary(byte)) [[unlikely]] {
    return;
  }
  if (rxBuffer_.empty() && core_.state == ModemState::kReceiving && !busy_) [[likely]] {
    // The firmware reads the byte at once: it passes through the empty buffer
    // without staying, so the buffer is left as it was.
    readByte(byte);
    if (!rxBuffer_.empty()) [[unlikely]] {
      drain();
    }
    return;
  }
  rxBuffer_.push_back(byte);
  bufferPeak_ = std::max(bufferPeak_, rxBuffer_.size());
  if (!bufferHigh_ && rxBuffer_.size() >= kHighWaterMark) {
    bufferHigh_ = true;
    updateFlow();
  }
  if (!busy_) {
    drain();
  }
}

// The stream received outgrows its room: out of the per-byte path, which then
// saves no registers for the move.
void StreamReceiver::keepGrowing(std::uint8_t byte) {
  receiving_->push_back(byte);
}

// What the firmware's main loop does: read buffered bytes until a flash
// operation makes it busy. Only a byte that did more than go into the reader
// can have changed that. The bytes inside a record go to the reader in one
// run, as long as none of them would bring the buffer down to its low mark
// while the line is held.
void StreamReceiver::drain() {
  if (core_.state != ModemState::kReceiving || busy_) {
    return;
  }
  while (!rxBuffer_.empty()) {
    std::size_t run = rxBuffer_.frontRunLength();
    if (bufferHigh_) {
      const std::size_t aboveMark =
          rxBuffer_.size() - std::min(rxBuffer_.size(), kLowWaterMark + 1);
      run = std::min(run, aboveMark);
    }
    rxBuffer_.drop_front(reader_->takeInside(rxBuffer_.frontRun(), run));
    if (rxBuffer_.empty()) {
      return;
    }
    const std::uint8_t byte = rxBuffer_.front();
    rxBuffer_.pop_front();
    if (readByte(byte) && (core_.state != ModemState::kReceiving || busy_)) [[unlikely]] {
      return;
    }
  }
}

// Follows the record boundaries as bytes arrive, ahead of the reader, so
// that the faults tied to a record act the moment it has come in: called with
// a record's first byte (its length) and with its last. False when such a
// fault has ended the stream.
bool StreamReceiver::noteBoundary(std::uint8_t byte) {
  if (!arrival_.inRecord) {
    arrival_.inRecord = true;
    arrival_.start = receiving_->size() - 1;
    arrival_.left = 4u + byte;
    return true;
  }
  arrival_.inRecord = false;
  arrival_.left = 1;
  ++arrival_.records;
  for (const RecordFault& f : errorFaults()) {
    if (f.record == arrival_.records) {
      fail(f.value);
      return false;
    }
  }
  if (imageKind_ == ImageKind::kModemCode) {
    applyModemCodeFaults((*receiving_)[arrival_.start + 3], arrival_.records);
  }
  return true;
}

const std::vector<RecordFault>& StreamReceiver::errorFaults() const {
  return imageKind_ == ImageKind::kLoader ? core_.faults.loaderErrors : core_.faults.modemErrors;
}

void StreamReceiver::handleStep(const ReadStep& step) {
  if (step.kind == ReadStep::Kind::kMore) {
    return;
  }
  if (step.kind == ReadStep::Kind::kFailed) {
    fail(step.status);
    return;
  }
  const pc::Nanoseconds programming =
      step.pagesProgrammed * timing::kPageSetupTime + step.bytesProgrammed * timing::kPageByteTime;
  if (step.kind == ReadStep::Kind::kEnd) {
    core_.state = ModemState::kVerifying;
    stopGapTimer();
    const pc::Nanoseconds crcTime =
        timing::kCrcSetupTime + reader_->dataBytes() * timing::kCrcByteTime;
    core_.afterInEpisode(programming + crcTime, [this, verdict = expectedVerdict(step.status)] {
      verdictReady_(verdict);
    });
    return;
  }
  if (programming > 0) {
    busy_ = true;
    core_.afterInEpisode(programming, [this] {
      busy_ = false;
      drain();
    });
  }
}

// A modem that knows which image it is to receive takes that image and no
// other: the stream as it arrived against it, byte for byte.
std::uint8_t StreamReceiver::expectedVerdict(std::uint8_t descriptorVerdict) const {
  const auto& expected = imageKind_ == ImageKind::kLoader ? core_.config.expectedLoader
                                                          : core_.config.expectedModemCode;
  if (!expected) {
    return descriptorVerdict;
  }
  const bool same = received_[kindIndex(imageKind_)] == *expected;
  if (!same) {
    core_.note("the stream is not the image expected");
  }
  return same ? wire::kSuccess : wire::kBadCrc;
}

void StreamReceiver::applyModemCodeFaults(std::uint8_t recordType, std::uint32_t record) {
  const FaultSet& faults = core_.faults;
  for (const RecordFault& f : faults.strayBytes) {
    if (f.record == record) {
      core_.send(f.value, core_.userRate);
    }
  }
  if (record == kMidStreamRecord && faults.earlySuccess) {
    core_.send(wire::kSuccess, core_.userRate);
  }
  if (record == kMidStreamRecord && faults.xoffHold) {
    faultHold_ = true;
    updateFlow();
  }
  if (recordType == record_type::kStartSegmentAddress && faults.xoffNearEnd) {
    faultHold_ = true;
    updateFlow();
    core_.afterInEpisode(timing::kNearEndHoldTime, [this] {
      faultHold_ = false;
      updateFlow();
    });
  }
}

// Reports an error and takes no more of the stream.
void StreamReceiver::fail(std::uint8_t code) {
  core_.note("stream refused with " + std::to_string(code) + " after " +
             std::to_string(received_[kindIndex(imageKind_)].size()) + " bytes" + bufferSummary());
  core_.send(code, core_.userRate);
  refused_();
}

std::string StreamReceiver::bufferSummary() const {
  return "; receive buffer peak " + std::to_string(bufferPeak_) + " of " +
         std::to_string(kReceiveBufferSize) + " bytes, line held " + std::to_string(holds_) +
         " times";
}

}  // namespace kpz::modem
