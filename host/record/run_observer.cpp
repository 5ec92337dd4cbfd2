/*
 * Turns the frames of a serial line into a list of stage records, byte counts and progress
 * reports. Each frame enters through frameEnded(), which saves what may have to be undone and
 * passes the byte to sent() or received(); these two share the phase and drive it forward. The
 * last entry of the stage list is the one being filled, and it may already be closed. Frames
 * arrive with their end times, possibly ahead of the clock, so finish() must come last to take
 * back those that had not ended.
 */
#include "host/record/run_observer.h"

#include <algorithm>

#include "wire/contract.h"
#include "wire/image_records.h"

namespace kpz::host {

namespace {

constexpr std::uint64_t kFrameBits = 10;  // start, 8 data bits, stop: the link's frame
constexpr std::uint64_t kTenths = 10;

// At 57600 bps a frame takes 173611 ns, rounded down; a rate of 0 gives no duration instead of a
// division by zero.
pc::Nanoseconds frameTime(std::uint32_t bitsPerSecond) {
  return bitsPerSecond == 0 ? 0
                            : static_cast<pc::Nanoseconds>(kFrameBits * std::uint64_t{pc::kSecond} /
                                                           bitsPerSecond);
}

}  // namespace

ImageSize imageSizeOf(const std::vector<std::uint8_t>& stream) {
  ImageSize size{stream.size(), 0};
  // Hops from one length byte to the next: a record with 16 data bytes moves on by 21. An empty
  // stream has no records.
  for (std::size_t at = 0; at < stream.size(); at += wire::kRecordOverhead + stream[at]) {
    ++size.records;
  }
  return size;
}

RunObserver::RunObserver(ImageSize loader, ImageSize modemCode)
    : loader_(loader), modemCode_(modemCode) {}

// The returned reference lasts only until the next open(), since the vector may move its elements
// as it grows.
StageRecord& RunObserver::open(StageKind kind, Image image, pc::Nanoseconds start) {
  StageRecord stage;
  stage.kind = kind;
  stage.image = image;
  stage.start = start;
  stage.end = start;
  if (kind == StageKind::kTransfer) {
    stage.imageTotal = image == Image::kModemCode ? modemCode_ : loader_;
  }
  stages_.push_back(stage);
  stageOpen_ = true;
  return stages_.back();
}

void RunObserver::close(pc::Nanoseconds end) {
  // A stage already closed keeps its first end time, so closing again does no harm.
  if (stageOpen_) {
    stages_.back().end = end;
    stageOpen_ = false;
  }
}

// Needs at least one stage. Each rate is kept once, in the order first seen.
void RunObserver::noteSpeed(std::uint32_t bitsPerSecond) {
  std::vector<std::uint32_t>& speeds = stages_.back().speeds;
  if (bitsPerSecond != 0 &&
      std::find(speeds.begin(), speeds.end(), bitsPerSecond) == speeds.end()) {
    speeds.push_back(bitsPerSecond);
  }
}

ImageProgress RunObserver::progressOf(const StageRecord& stage, bool stopped) const {
  return {imageName(stage.image), stage.imageSent.bytes, stage.imageTotal.bytes, stopped};
}

void RunObserver::report(bool stopped) {
  if (listener_) {
    listener_(progressOf(stages_.back(), stopped));
  }
}

// ---------------------------------------------------------------- frames

void RunObserver::frameEnded(pc::Nanoseconds end, pc::LineSide from, std::uint8_t byte,
                             std::uint32_t bitsPerSecond) {
  if (from == pc::LineSide::kPc) {
    // The PC's frame begins now: the modem's frames that ended by now reached it.
    const pc::Nanoseconds now = end - frameTime(bitsPerSecond);
    while (!modemOnWire_.empty() && modemOnWire_.front().end <= now) {
      heard_ = modemOnWire_.front();
      modemOnWire_.pop_front();
    }
    // Taken before sent() changes the counts, so that takeBackUnended() can restore them. The
    // number of stages shows later whether another was opened since.
    lastPc_ = PcFrame{};
    PcFrame& frame = *lastPc_;
    frame.end = end;
    frame.stages = stages_.size();
    if (!stages_.empty()) {
      frame.bytesSent = stages_.back().bytesSent;
      frame.imageSent = stages_.back().imageSent;
    }
    ++line_.bytesToModem;
    sent(end, byte, bitsPerSecond);
  } else {
    modemOnWire_.push_back({end, byte});
    ++line_.bytesFromModem;
    line_.lastHeardAt = end;
    line_.lastHeardByte = byte;
    received(end, byte);
  }
}

void RunObserver::pcRateChanged(std::uint32_t bitsPerSecond) {
  pcRate_ = bitsPerSecond;
  // In these two phases the last stage is the handshake, so the rate is noted there even if no
  // byte is sent at it.
  if (phase_ == Phase::kHandshake || phase_ == Phase::kReports) {
    noteSpeed(bitsPerSecond);
  }
}

void RunObserver::sent(pc::Nanoseconds end, std::uint8_t byte, std::uint32_t bitsPerSecond) {
  // The newest byte takes the oldest one's place.
  recent_[recentAt_] = byte;
  recentStart_[recentAt_] = end - frameTime(bitsPerSecond);
  recentAt_ = recentAt_ + 1 == recent_.size() ? 0 : recentAt_ + 1;
  recentCount_ = std::min(recentCount_ + 1, recent_.size());

  // Looked for only between stages, since image data could hold the same ten bytes.
  const bool wakeUp = (phase_ == Phase::kIdle || phase_ == Phase::kDone) &&
                      byte == wire::wakeUpSequence.back() && recentIsWakeUp();
  if (wakeUp) {
    if (stageOpen_) {
      // The reset (or whatever came before) lasted until the wake-up began,
      // and the wake-up's first bytes are the handshake's.
      StageRecord& before = stages_.back();
      before.completed = before.kind == StageKind::kReset;
      // The first nine wake-up bytes were counted in the stage before as they came; the tenth has
      // not been counted anywhere yet.
      before.bytesSent -= std::min<std::uint64_t>(before.bytesSent, recent_.size() - 1);
      close(recentStart_[recentAt_]);
    }
    if (userRate_ == 0) {
      userRate_ = bitsPerSecond;
    }
    // A handshake announces the loader until the loader has gone over whole,
    // then the modem code: it has that name before its stage byte goes out.
    const bool loaderSent =
        std::any_of(stages_.begin(), stages_.end(), [](const StageRecord& earlier) {
          return earlier.kind == StageKind::kTransfer && earlier.image == Image::kLoader &&
                 earlier.completed;
        });
    StageRecord& stage =
        open(StageKind::kHandshake, loaderSent ? Image::kModemCode : Image::kLoader,
             recentStart_[recentAt_]);
    stage.bytesSent = recent_.size();
    noteSpeed(bitsPerSecond);
    phase_ = Phase::kHandshake;
    probeSent_ = false;
    afterProbe_.clear();
    // Empties the ring, so the next wake-up needs ten new bytes.
    recentCount_ = 0;
    return;
  }

  switch (phase_) {
    case Phase::kHandshake: {
      StageRecord& stage = stages_.back();
      ++stage.bytesSent;
      noteSpeed(bitsPerSecond);
      if (!probeSent_) {
        probeSent_ = true;  // the first byte after the wake-up is the speed probe
        break;
      }
      afterProbe_.push_back(byte);
      // Tested from the first byte on, so a rejection does not wait for the two code bytes that an
      // announcement has.
      if (afterProbe_.front() == wire::kRejectByte) {
        stage.rejected = true;
        close(end);
        phase_ = Phase::kDone;
      } else if (afterProbe_.size() == 1 + wire::modemCodeStageCode.size()) {
        const bool modemCode = afterProbe_[1] == wire::modemCodeStageCode[0] &&
                               afterProbe_[2] == wire::modemCodeStageCode[1];
        stage.image = modemCode ? Image::kModemCode : Image::kLoader;
        phase_ = Phase::kReports;
        reports_ = 0;
      }
      break;
    }
    case Phase::kTransfer:
      imageByte(byte);
      break;
    case Phase::kDone:
      if (!stages_.empty() && stages_.back().kind == StageKind::kTransfer) {
        imageByte(byte);  // what was still queued when the stream stopped
      } else if (!stages_.empty()) {
        ++stages_.back().bytesSent;
      }
      break;
    case Phase::kAfterwards: {
      // Opened by the first byte sent, so a run that sends nothing after the modem code has no
      // configuration stage.
      if (!stageOpen_) {
        open(StageKind::kConfiguration, Image::kNone, end - frameTime(bitsPerSecond));
      }
      StageRecord& stage = stages_.back();
      ++stage.bytesSent;
      stage.lines += byte == '\r' ? 1 : 0;
      break;
    }
    case Phase::kIdle:
    case Phase::kReports:
      if (stageOpen_) {
        ++stages_.back().bytesSent;
      }
      break;
  }
}

void RunObserver::imageByte(std::uint8_t byte) {
  StageRecord& stage = stages_.back();
  ++stage.bytesSent;
  ++stage.imageSent.bytes;
  if (!inRecord_) {
    // The length byte: the rest of its record follows.
    recordLeft_ = wire::kRecordOverhead - 1 + byte;
    inRecord_ = true;
  } else if (--recordLeft_ == 0) {
    inRecord_ = false;
    ++stage.imageSent.records;
  }
  if (phase_ != Phase::kTransfer || stage.imageTotal.bytes == 0) {
    return;
  }
  // Of 1000 bytes, the 99th still gives tenth 0 and the 100th gives 1. In a very small image one
  // byte can pass several tenths, which makes a single report.
  const auto tenth =
      static_cast<int>(std::min(kTenths, stage.imageSent.bytes * kTenths / stage.imageTotal.bytes));
  if (tenth > tenthReported_) {
    tenthReported_ = tenth;
    report(false);
  }
}

bool RunObserver::isFlowControl(std::uint8_t byte) const {
  return flowControl_ && (byte == wire::kXon || byte == wire::kXoff);
}

void RunObserver::received(pc::Nanoseconds end, std::uint8_t byte) {
  // XON and XOFF count as received bytes too, so this comes before they are filtered out. After a
  // failure, late bytes still go to the last stage.
  if (!stages_.empty() && (stageOpen_ || phase_ == Phase::kDone)) {
    ++stages_.back().bytesReceived;
  }
  if (isFlowControl(byte)) {
    return;
  }
  switch (phase_) {
    case Phase::kReports: {
      if (++reports_ < 2) {
        break;  // the first report: any value is taken
      }
      StageRecord& handshake = stages_.back();
      handshake.verdict = byte;
      handshake.completed = byte == wire::kErased;
      close(end);
      if (!handshake.completed) {
        phase_ = Phase::kDone;
        break;
      }
      // Copied because open() may move the stages and leave the handshake reference dangling.
      const Image image = handshake.image;
      open(StageKind::kTransfer, image, end);
      phase_ = Phase::kTransfer;
      flowControl_ = true;  // the PC honours XON and XOFF from the loader's transfer on
      inRecord_ = false;
      recordLeft_ = 0;
      tenthReported_ = 0;
      break;
    }
    case Phase::kTransfer: {
      StageRecord& transfer = stages_.back();
      transfer.verdict = byte;
      // Any byte that is not flow control ends the transfer, so an early answer is told from a
      // verdict by how much of the image has gone.
      const bool whole = transfer.imageSent.bytes >= transfer.imageTotal.bytes;
      transfer.completed = byte == wire::kSuccess && whole;
      if (!whole) {
        report(true);
      }
      close(end);
      if (!transfer.completed) {
        phase_ = Phase::kDone;  // a 20 before the whole image has gone is no verdict either
      } else if (transfer.image == Image::kLoader) {
        open(StageKind::kReset, Image::kNone, end);
        // Back to idle with the reset stage open, so that the next wake-up can close it.
        phase_ = Phase::kIdle;
      } else {
        phase_ = Phase::kAfterwards;
      }
      break;
    }
    case Phase::kIdle:
    case Phase::kHandshake:
    case Phase::kDone:
    case Phase::kAfterwards:
      break;
  }
}

bool RunObserver::recentIsWakeUp() const {
  if (recentCount_ != recent_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    // Reads the ring from its oldest byte: with recentAt_ at 3, i = 6 reads slot 9 and i = 7 wraps
    // to slot 0.
    const std::size_t at = recentAt_ + i;
    if (recent_[at < recent_.size() ? at : at - recent_.size()] != wire::wakeUpSequence[i]) {
      return false;
    }
  }
  return true;
}

void RunObserver::takeBackUnended(pc::Nanoseconds end) {
  if (lastPc_ && lastPc_->end > end) {
    --line_.bytesToModem;
    // Restored only if the frame opened no stage; otherwise the saved counts belong to an earlier
    // one.
    if (lastPc_->stages != 0 && lastPc_->stages == stages_.size()) {
      stages_.back().bytesSent = lastPc_->bytesSent;
      stages_.back().imageSent = lastPc_->imageSent;
    }
  }
  lastPc_.reset();
  // The newest frames are at the back, so the loop stops at the first that ended in time.
  while (!modemOnWire_.empty() && modemOnWire_.back().end > end) {
    --line_.bytesFromModem;
    modemOnWire_.pop_back();
  }
  // With no frame left in the queue, the last one heard is that which had ended when the PC's
  // latest frame began.
  const std::optional<ModemFrame> last =
      modemOnWire_.empty() ? heard_ : std::optional<ModemFrame>(modemOnWire_.back());
  if (last) {
    line_.lastHeardAt = last->end;
    line_.lastHeardByte = last->byte;
  } else {
    line_.lastHeardAt.reset();
  }
  modemOnWire_.clear();
}

void RunObserver::finish(pc::Nanoseconds end) {
  // Must come before the report below, which would otherwise count an image byte that never
  // finished.
  takeBackUnended(end);
  if (!stageOpen_) {
    return;
  }
  StageRecord& stage = stages_.back();
  if (stage.kind == StageKind::kTransfer && !stage.verdict) {
    report(true);
  }
  // Only configuration lines are complete merely because the run ends; the other stages need an
  // answer or a new wake-up.
  stage.completed = stage.kind == StageKind::kConfiguration;
  // A stage may have been opened by a frame due after the run's end, so its end is kept from
  // falling before its start.
  close(std::max(end, stage.start));
  phase_ = Phase::kDone;
}

}  // namespace kpz::host
