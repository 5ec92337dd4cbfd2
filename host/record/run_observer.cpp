#include "host/record/run_observer.h"

#include <algorithm>

#include "wire/contract.h"

namespace kpz::host {

namespace {

constexpr std::uint64_t kFrameBits = 10;  // start, 8 data bits, stop: the link's frame
constexpr std::uint64_t kRecordOverhead =
    4;  // address (2), type and checksum after the length byte
constexpr std::uint64_t kTenths = 10;

pc::Nanoseconds frameTime(std::uint32_t bitsPerSecond) {
  return bitsPerSecond == 0 ? 0
                            : static_cast<pc::Nanoseconds>(kFrameBits * std::uint64_t{pc::kSecond} /
                                                           bitsPerSecond);
}

}  // namespace

std::string imageName(Image image) {
  switch (image) {
    case Image::kLoader:
      return "Loader";
    case Image::kModemCode:
      return "Modem code";
    case Image::kNone:
      break;
  }
  return "";
}

std::string StageRecord::name() const {
  const std::string of = image == Image::kModemCode ? "modem code" : "loader";
  switch (kind) {
    case StageKind::kHandshake:
      return of + " handshake";
    case StageKind::kTransfer:
      return of;
    case StageKind::kReset:
      return "reset";
    case StageKind::kConfiguration:
      return "configuration";
  }
  return "";
}

ImageSize imageSizeOf(const std::vector<std::uint8_t>& stream) {
  ImageSize size{stream.size(), 0};
  for (std::size_t at = 0; at < stream.size(); at += 1 + kRecordOverhead + stream[at]) {
    ++size.records;
  }
  return size;
}

RunObserver::RunObserver(ImageSize loader, ImageSize modemCode)
    : loader_(loader), modemCode_(modemCode) {}

bool RunObserver::downloadSucceeded() const {
  for (auto stage = stages_.rbegin(); stage != stages_.rend(); ++stage) {
    if (stage->kind == StageKind::kTransfer && stage->image == Image::kModemCode) {
      return stage->completed;
    }
  }
  return false;
}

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
  if (stageOpen_) {
    stages_.back().end = end;
    stageOpen_ = false;
  }
}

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
    ++line_.bytesToModem;
    sent(end, byte, bitsPerSecond);
  } else {
    ++line_.bytesFromModem;
    line_.lastHeardAt = end;
    line_.lastHeardByte = byte;
    received(end, byte);
  }
}

void RunObserver::pcRateChanged(std::uint32_t bitsPerSecond) {
  pcRate_ = bitsPerSecond;
  if (phase_ == Phase::kHandshake || phase_ == Phase::kReports) {
    noteSpeed(bitsPerSecond);
  }
}

bool RunObserver::recentAreWakeUp() const {
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    if (recent_[(recentNext_ + i) % recent_.size()] != wire::wakeUpSequence[i]) {
      return false;
    }
  }
  return true;
}

void RunObserver::sent(pc::Nanoseconds end, std::uint8_t byte, std::uint32_t bitsPerSecond) {
  recent_[recentNext_] = byte;
  recentStart_[recentNext_] = end - frameTime(bitsPerSecond);
  recentNext_ = (recentNext_ + 1) % recent_.size();
  recentCount_ = std::min(recentCount_ + 1, recent_.size());

  const bool wakeUp = (phase_ == Phase::kIdle || phase_ == Phase::kDone) &&
                      recentCount_ == recent_.size() && recentAreWakeUp();
  if (wakeUp) {
    // With ten bytes kept, the next place holds the oldest: the wake-up's first.
    const pc::Nanoseconds wakeUpStart = recentStart_[recentNext_];
    if (stageOpen_) {
      // The reset (or whatever came before) lasted until the wake-up began,
      // and the wake-up's first bytes are the handshake's.
      StageRecord& before = stages_.back();
      before.completed = before.kind == StageKind::kReset;
      before.bytesSent -= std::min<std::uint64_t>(before.bytesSent, recent_.size() - 1);
      close(wakeUpStart);
    }
    if (userRate_ == 0) {
      userRate_ = bitsPerSecond;
    }
    StageRecord& stage = open(StageKind::kHandshake, Image::kNone, wakeUpStart);
    stage.bytesSent = recent_.size();
    noteSpeed(bitsPerSecond);
    phase_ = Phase::kHandshake;
    probeSent_ = false;
    afterProbe_.clear();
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
    recordLeft_ = kRecordOverhead + byte;  // the length byte: the rest of its record follows
    inRecord_ = true;
  } else if (--recordLeft_ == 0) {
    inRecord_ = false;
    ++stage.imageSent.records;
  }
  if (phase_ != Phase::kTransfer || stage.imageTotal.bytes == 0) {
    return;
  }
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

void RunObserver::finish(pc::Nanoseconds end) {
  if (!stageOpen_) {
    return;
  }
  StageRecord& stage = stages_.back();
  if (stage.kind == StageKind::kTransfer && !stage.verdict) {
    report(true);
  }
  stage.completed = stage.kind == StageKind::kConfiguration;
  close(end);
  phase_ = Phase::kDone;
}

}  // namespace kpz::host
