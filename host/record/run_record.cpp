#include "host/record/run_record.h"

#include <algorithm>

#include "trace/stage_tally.h"
#include "wire/contract.h"
#include "wire/image_records.h"

namespace kpz::host {

namespace {

Image imageOf(trace::StageKind kind) {
  return kind == trace::StageKind::kModemCode ? Image::kModemCode : Image::kLoader;
}

bool isCheck(trace::StageKind kind) {
  return kind == trace::StageKind::kLoaderCheck || kind == trace::StageKind::kModemCodeCheck ||
         kind == trace::StageKind::kImageCheck;
}

// Puts the trace library's stages together into the record's: a handshake
// from the wake-up to the second erase report, an image from its first byte
// to the verdict, the reset until the next wake-up, and the configuration
// lines from the first of them. After a stage that failed, what the line
// still carries counts in it.
class RecordBuilder {
 public:
  RecordBuilder(const trace::Timeline& timeline, ImageSize loader, ImageSize modemCode,
                pc::Nanoseconds end)
      : timeline_(timeline), loader_(loader), modemCode_(modemCode), end_(end) {}

  RunRecord build() {
    for (std::size_t i = 0; i < timeline_.stages.size(); ++i) {
      take(timeline_.stages[i], timeline_.tallies[i]);
    }
    finish();
    for (const trace::Stage& stage : timeline_.stages) {
      record_.line.bytesToModem += stage.txFrames;
      record_.line.bytesFromModem += stage.rxFrames;
    }
    if (timeline_.lastHeard) {
      record_.line.lastHeardAt = timeline_.lastHeard->end;
      record_.line.lastHeardByte = timeline_.lastHeard->byte;
    }
    record_.line.heldAtEnd = !timeline_.holds.empty() && !timeline_.holds.back().released;
    return std::move(record_);
  }

 private:
  enum class Sink : std::uint8_t {
    kNone,    // before the first handshake, or after the modem code went over whole
    kOpen,    // the last stage is under way
    kFailed,  // the last stage failed: what follows still counts in it
  };

  StageRecord& last() { return record_.stages.back(); }

  StageRecord& open(StageKind kind, Image image, pc::Nanoseconds start) {
    StageRecord stage;
    stage.kind = kind;
    stage.image = image;
    stage.start = start;
    stage.end = start;
    if (kind == StageKind::kTransfer) {
      stage.imageTotal = image == Image::kModemCode ? modemCode_ : loader_;
    }
    record_.stages.push_back(stage);
    sink_ = Sink::kOpen;
    return record_.stages.back();
  }

  // Ends the last stage at `end`; `good`: at its good end.
  void close(pc::Nanoseconds end, bool good) {
    StageRecord& stage = last();
    stage.end = end;
    stage.completed = good;
    if (stage.kind == StageKind::kHandshake) {
      noteSpeeds(stage, end, false);
    }
    sink_ = good ? Sink::kNone : Sink::kFailed;
  }

  // A handshake's rates: the wake-up's, then every rate the PC's line was set
  // to until `end` (`through`: a setting at `end` itself too).
  void noteSpeeds(StageRecord& handshake, pc::Nanoseconds end, bool through) const {
    handshake.speeds.clear();
    if (wakeUpRate_ != 0) {
      handshake.speeds.push_back(wakeUpRate_);
    }
    for (const std::uint32_t rate :
         trace::ratesBetween(timeline_.rates, handshake.start, end, through)) {
      if (std::find(handshake.speeds.begin(), handshake.speeds.end(), rate) ==
          handshake.speeds.end()) {
        handshake.speeds.push_back(rate);
      }
    }
  }

  bool handshakeUnderWay() const {
    return sink_ == Sink::kOpen && record_.stages.back().kind == StageKind::kHandshake;
  }

  // A stage's frames counted in the record's last stage.
  void count(const trace::Stage& stage, const trace::StageTally& tally) {
    if (sink_ == Sink::kNone) {
      return;
    }
    StageRecord& into = last();
    into.bytesSent += stage.txFrames;
    into.bytesReceived += stage.rxFrames;
    if (into.kind == StageKind::kTransfer) {
      into.imageSent.bytes += stage.txFrames;
      into.imageSent.records += tally.records;
    }
  }

  void take(const trace::Stage& stage, const trace::StageTally& tally) {
    using trace::StageKind;
    if (handshakeUnderWay()) {
      // The modem erases from the stage code on until its second report.
      last().erasing = stage.kind == StageKind::kErase && !tally.secondReport;
    }
    switch (stage.kind) {
      case StageKind::kWakeUp:
        if (!handshakeUnderWay()) {
          wakeUp(stage, tally);
        }
        count(stage, tally);
        break;
      case StageKind::kProbe:
        count(stage, tally);
        break;
      case StageKind::kIdentification:
        count(stage, tally);
        if (handshakeUnderWay() && tally.announced) {
          last().image = imageOf(*tally.announced);
        }
        if (handshakeUnderWay() && tally.refused) {
          last().rejected = true;
          close(stage.end, false);
        }
        break;
      case StageKind::kErase:
        count(stage, tally);
        if (handshakeUnderWay() && tally.secondReport) {
          last().verdict = *tally.secondReport;
          close(stage.end, *tally.secondReport == wire::kErased);
        }
        break;
      case StageKind::kLoader:
      case StageKind::kModemCode:
      case StageKind::kImage:
        open(host::StageKind::kTransfer, imageOf(stage.kind), stage.start);
        count(stage, tally);
        break;
      case StageKind::kReset:
        count(stage, tally);
        break;
      case StageKind::kConfiguration:
        if (tally.firstTxStart) {
          StageRecord& lines =
              open(host::StageKind::kConfiguration, Image::kNone, *tally.firstTxStart);
          lines.bytesSent = stage.txFrames;
          lines.bytesReceived = tally.rxAfterFirstTx;
          lines.lines = static_cast<std::uint32_t>(tally.lines);
        }
        break;
      case StageKind::kOther:
        count(stage, tally);
        break;
      default:
        if (isCheck(stage.kind)) {
          check(stage, tally);
        }
        break;
    }
  }

  void wakeUp(const trace::Stage& stage, const trace::StageTally& tally) {
    if (sink_ == Sink::kOpen) {
      // The reset (or whatever came before) lasted until the wake-up began.
      close(stage.start, last().kind == StageKind::kReset);
    }
    wakeUpRate_ = tally.firstTxRate;
    if (record_.userRate == 0) {
      record_.userRate = tally.firstTxRate;
    }
    // A handshake announces the loader until the loader has gone over whole,
    // then the modem code: it has that name before its stage byte goes out.
    const bool loaderSent =
        std::any_of(record_.stages.begin(), record_.stages.end(), [](const StageRecord& earlier) {
          return earlier.kind == StageKind::kTransfer && earlier.image == Image::kLoader &&
                 earlier.completed;
        });
    open(StageKind::kHandshake, loaderSent ? Image::kModemCode : Image::kLoader, stage.start);
  }

  // The verdict on an image; what the PC still sent after it counts in the image.
  void check(const trace::Stage& stage, const trace::StageTally& tally) {
    if (sink_ != Sink::kOpen || last().kind != StageKind::kTransfer ||
        verdictAt_ >= timeline_.verdicts.size()) {
      count(stage, tally);
      return;
    }
    const trace::Verdict& verdict = timeline_.verdicts[verdictAt_++];
    StageRecord& transfer = last();
    transfer.verdict = verdict.byte;
    const bool whole = transfer.imageSent.bytes >= transfer.imageTotal.bytes;
    const bool good = verdict.byte == wire::kSuccess && whole;
    count(stage, tally);
    close(verdict.time, good);
    if (good && transfer.image == Image::kLoader) {
      open(StageKind::kReset, Image::kNone, verdict.time);
    }
  }

  void finish() {
    if (sink_ != Sink::kOpen) {
      return;
    }
    StageRecord& stage = last();
    const bool lines = stage.kind == StageKind::kConfiguration;
    const bool through = stage.kind == StageKind::kHandshake;
    close(std::max(end_, stage.start), lines);
    if (through) {
      noteSpeeds(stage, stage.end, true);
    }
  }

  const trace::Timeline& timeline_;
  ImageSize loader_;
  ImageSize modemCode_;
  pc::Nanoseconds end_;
  RunRecord record_;
  Sink sink_ = Sink::kNone;
  std::size_t verdictAt_ = 0;
  std::uint32_t wakeUpRate_ = 0;  // of the handshake under way
};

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
  for (std::size_t at = 0; at < stream.size(); at += wire::kRecordOverhead + stream[at]) {
    ++size.records;
  }
  return size;
}

bool RunRecord::downloadSucceeded() const {
  for (auto stage = stages.rbegin(); stage != stages.rend(); ++stage) {
    if (stage->kind == StageKind::kTransfer && stage->image == Image::kModemCode) {
      return stage->completed;
    }
  }
  return false;
}

RunRecord recordOf(const trace::Timeline& timeline, ImageSize loader, ImageSize modemCode,
                   pc::Nanoseconds end) {
  return RecordBuilder(timeline, loader, modemCode, end).build();
}

}  // namespace kpz::host
