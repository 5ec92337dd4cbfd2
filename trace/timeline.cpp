#include "trace/timeline.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "hardware/uart_registers.h"
#include "trace/number_format.h"
#include "wire/contract.h"

namespace kpz::trace {

namespace {

constexpr std::uint32_t kEchoRate = uart::kBaseClockRate / wire::kEchoDivisor;  // bits/s
constexpr std::size_t kIdentificationBytes = 4;  // country, platform, check byte, further byte
constexpr std::size_t kStageBytes = 1 + wire::loaderStageCode.size();  // stage byte and code
constexpr std::uint8_t kCarriageReturn = 0x0D;                         // ends a configuration line
// The trace stamps frames to the microsecond: frames sent back to back can
// seem to overlap by that much.
constexpr Nanoseconds kStampRounding = kMicrosecond;

bool isSignOn(std::uint8_t byte) {
  return std::find(wire::signOnValues.begin(), wire::signOnValues.end(), byte) !=
         wire::signOnValues.end();
}

// The number that follows `prefix` somewhere in `text`, as in "at 57600 bps".
std::optional<std::uint32_t> numberAfter(std::string_view text, std::string_view prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const char* begin = text.data() + at + prefix.size();
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin || value == 0) {
    return std::nullopt;
  }
  return value;
}

// The rate the PC's line was set to, in a comment of the machine ("UART
// divisor 2, 57600 bps") or of the host's device bridge ("device speed 57600
// bps").
std::optional<std::uint32_t> lineRateSet(std::string_view body) {
  if (body.starts_with("UART divisor ")) {
    return numberAfter(body, ", ");
  }
  if (body.starts_with("device speed ")) {
    return numberAfter(body, "device speed ");
  }
  return std::nullopt;
}

// The rate at which the modem says it heard the wake-up sequence.
std::optional<std::uint32_t> modemHeardRate(std::string_view body) {
  return numberAfter(body, "wake-up sequence at ");
}

// Where each wake-up sequence starts: ten frames from the PC in order, with
// whatever the modem sent meanwhile left aside.
std::vector<std::size_t> wakeUpStarts(const std::vector<Frame>& frames) {
  constexpr std::size_t kLength = wire::wakeUpSequence.size();
  std::vector<std::size_t> starts;
  std::vector<std::size_t> recent;  // indices of the last kLength frames from the PC
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].toModem()) {
      continue;
    }
    recent.push_back(i);
    if (recent.size() > kLength) {
      recent.erase(recent.begin());
    }
    if (recent.size() == kLength &&
        std::equal(
            recent.begin(), recent.end(), wire::wakeUpSequence.begin(),
            [&](std::size_t index, std::uint8_t byte) { return frames[index].byte == byte; })) {
      starts.push_back(recent.front());
      recent.clear();
    }
  }
  return starts;
}

class Builder {
 public:
  explicit Builder(const TraceFile& trace) : trace_(trace), frames_(trace.frames) {}

  Timeline build() {
    for (const Frame& frame : frames_) {
      timeline_.end = std::max(timeline_.end, frame.end);
    }
    for (const Comment& comment : trace_.comments) {
      timeline_.end = std::max(timeline_.end, comment.time.value_or(0));
    }
    wakeUps_ = wakeUpStarts(frames_);
    honourFlowControl_ = wakeUps_.empty();
    buildRates();

    std::size_t nextComment = 0;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      for (; nextComment < trace_.comments.size() && trace_.comments[nextComment].nextFrame <= i;
           ++nextComment) {
        takeComment(trace_.comments[nextComment]);
      }
      takeFrame(i);
    }
    for (; nextComment < trace_.comments.size(); ++nextComment) {
      takeComment(trace_.comments[nextComment]);
    }
    finish();
    return std::move(timeline_);
  }

 private:
  // --- rates --------------------------------------------------------------

  void buildRates() {
    for (const Comment& comment : trace_.comments) {
      const std::optional<std::uint32_t> rate = lineRateSet(comment.body());
      if (rate && comment.time) {
        setRate(*comment.time, *rate);
        timeline_.ratesFromComments = true;
      }
    }
    if (!timeline_.ratesFromComments) {
      // Without the machine's word, the line ran at whatever rate its frames had.
      for (const Frame& frame : frames_) {
        setRate(frameStart(frame), frame.bitsPerSecond);
      }
    }
    if (!timeline_.rates.empty()) {
      timeline_.rates.back().end = std::max(timeline_.rates.back().start, timeline_.end);
    }
  }

  void setRate(Nanoseconds time, std::uint32_t bitsPerSecond) {
    std::vector<RateSpan>& rates = timeline_.rates;
    if (!rates.empty() && rates.back().bitsPerSecond == bitsPerSecond) {
      return;
    }
    if (!rates.empty()) {
      rates.back().end = time;
    }
    rates.push_back({time, time, bitsPerSecond});
  }

  // The PC's rate when a frame started; 0 when nothing says.
  std::uint32_t pcRateAt(Nanoseconds time) {
    if (!timeline_.ratesFromComments) {
      return lastPcRate_;
    }
    const std::vector<RateSpan>& rates = timeline_.rates;
    while (rateAt_ + 1 < rates.size() && rates[rateAt_ + 1].start <= time) {
      ++rateAt_;
    }
    return rates.empty() || rates[rateAt_].start > time ? 0 : rates[rateAt_].bitsPerSecond;
  }

  // --- comments -----------------------------------------------------------

  void takeComment(const Comment& comment) {
    const std::string_view body = comment.body();
    if (lineRateSet(body)) {
      return;
    }
    if (const std::optional<std::uint32_t> rate = modemHeardRate(body)) {
      modemRate_ = *rate;
    }
    const Nanoseconds time = comment.time.value_or(
        comment.nextFrame > 0 ? frames_[comment.nextFrame - 1].end : Nanoseconds{0});
    timeline_.notes.push_back({time, std::string(body), comment.line});
  }

  // --- frames -------------------------------------------------------------

  void takeFrame(std::size_t index) {
    const Frame& frame = frames_[index];
    checkTiming(frame);
    const bool flowControl = !frame.toModem() && honourFlowControl_ &&
                             (frame.byte == wire::kXon || frame.byte == wire::kXoff);
    if (flowControl) {
      flow(frame);
    } else if (frame.toModem() && held_) {
      if (frameStart(frame) + kStampRounding >= holdStart_) {
        ++timeline_.holds.back().framesSent;
      }
    }

    enterBefore(index);
    checkRate(frame);
    Stage& stage = stages_.back();
    stage.endFrame = index + 1;
    ++(frame.toModem() ? stage.txFrames : stage.rxFrames);
    if (frame.toModem()) {
      lastPcRate_ = frame.bitsPerSecond;
    } else {
      modemRate_ = frame.bitsPerSecond;
    }
    if (!flowControl) {
      leaveAfter(index);
    }
  }

  void flow(const Frame& frame) {
    if (frame.byte == wire::kXoff && !held_) {
      held_ = true;
      holdStart_ = frame.end;
      timeline_.holds.push_back({frame.end, frame.end, false, 0, frame.line});
    } else if (frame.byte == wire::kXon && held_) {
      held_ = false;
      Hold& hold = timeline_.holds.back();
      hold.end = frame.end;
      hold.released = true;
      checkFramesSent(hold);
    }
  }

  void checkFramesSent(const Hold& hold) {
    if (hold.framesSent > kFramesInFlightAfterXoff) {
      odd("frames the PC started while the modem held the line (beyond the one a UART "
          "has already loaded)",
          hold.start, hold.line, hold.framesSent - kFramesInFlightAfterXoff);
    }
  }

  void checkTiming(const Frame& frame) {
    if (frame.end < lastEnd_) {
      odd("frames out of time order", frame);
    }
    lastEnd_ = std::max(lastEnd_, frame.end);
    Nanoseconds& wireEnd = frame.toModem() ? txEnd_ : rxEnd_;
    if (frameStart(frame) + kStampRounding < wireEnd) {
      odd(std::string("frames that overlap the one before on the ") +
              (frame.toModem() ? "tx" : "rx") + " wire",
          frame);
    }
    wireEnd = frame.end;
  }

  void checkRate(const Frame& frame) {
    if (stages_.back().kind == StageKind::kProbe) {
      return;  // the probe and its echo change rates on purpose
    }
    if (frame.toModem()) {
      if (modemRate_ != 0 && frame.bitsPerSecond != modemRate_) {
        odd("frames to the modem at a rate it was not using", frame);
      }
    } else {
      const std::uint32_t pcRate = pcRateAt(frameStart(frame));
      if (pcRate != 0 && frame.bitsPerSecond != pcRate) {
        odd("frames to the PC at a rate its line was not set to", frame);
      }
    }
  }

  // Stage changes that the frame itself opens.
  void enterBefore(std::size_t index) {
    const Frame& frame = frames_[index];
    const bool wakeUp = nextWakeUp_ < wakeUps_.size() && wakeUps_[nextWakeUp_] == index;
    if (drain_) {
      if (!wakeUp && frame.toModem() && frameStart(frame) <= drain_->end + kStampRounding) {
        drain_->end = frame.end;
        ++drain_->frames;
        return;
      }
      endDrain(index);
    }
    if (wakeUp) {
      ++nextWakeUp_;
      if (pending_ && pending_->kind == StageKind::kReset) {
        openPending(index);
      }
      pending_.reset();
      open(StageKind::kWakeUp, frameStart(frame), index);
      handshake_ = {};
      handshake_.wakeUpBytes = 1;
      handshake_.userRate = frame.bitsPerSecond;
      modemRate_ = frame.bitsPerSecond;  // the modem takes its rate from the wake-up sequence
      return;
    }
    if (stages_.empty() || pending_ || closed_) {
      openPending(index);
      return;
    }
    if (stages_.back().kind == StageKind::kWakeUp && frame.toModem()) {
      ++handshake_.wakeUpBytes;
      if (handshake_.wakeUpBytes > wire::wakeUpSequence.size() && frame.byte == wire::speedProbe) {
        finishWakeUp();
        open(StageKind::kProbe, frameStart(frame), index);
        stages_.back().note = "probe " + formatByte(frame.byte) + " at " +
                              withThousands(frame.bitsPerSecond) + " bps";
      }
    }
  }

  // Stage changes that the frame completes.
  void leaveAfter(std::size_t index) {
    const Frame& frame = frames_[index];
    Stage& stage = stages_.back();
    switch (stage.kind) {
      case StageKind::kWakeUp:
        if (!frame.toModem() && !handshake_.signOn && isSignOn(frame.byte)) {
          handshake_.signOn = frame.byte;
        }
        break;
      case StageKind::kProbe:
        if (!frame.toModem() && frame.bitsPerSecond == kEchoRate && !handshake_.echo) {
          handshake_.echo = frame.byte;
          stage.note +=
              ", echo " + formatByte(frame.byte) + " at " + withThousands(kEchoRate) + " bps";
          if (frame.byte == wire::speedProbe) {
            open(StageKind::kIdentification, frame.end, index + 1);
            // The PC goes back to the rate it woke the modem at.
            lastPcRate_ = handshake_.userRate;
          } else {
            odd("echoes of the speed probe that are not the probe", frame);
          }
        }
        break;
      case StageKind::kIdentification:
        identify(frame, index);
        break;
      case StageKind::kErase:
        if (!frame.toModem()) {
          handshake_.reports.push_back(frame.byte);
          if (handshake_.reports.size() == 2) {
            finishErase(frame, index);
          }
        }
        break;
      case StageKind::kLoader:
      case StageKind::kModemCode:
      case StageKind::kImage:
        if (frame.toModem()) {
          stream_.lastTx = index;
          stream_.txFrames = stage.txFrames;
          stream_.rxFrames = stage.rxFrames;
        } else {
          finishStream(frame, index);
        }
        break;
      case StageKind::kConfiguration:
        if (frame.toModem() && frame.byte == kCarriageReturn) {
          ++configurationLines_;
        }
        break;
      default:
        break;
    }
  }

  void identify(const Frame& frame, std::size_t index) {
    if (!frame.toModem()) {
      if (handshake_.identification.size() < kIdentificationBytes) {
        handshake_.identification.push_back(frame.byte);
      }
      return;
    }
    Stage& stage = stages_.back();
    const std::vector<std::uint8_t>& id = handshake_.identification;
    if (stage.note.empty()) {
      static constexpr const char* kNames[kIdentificationBytes] = {"country", "platform", "check",
                                                                   "further"};
      for (std::size_t i = 0; i < id.size(); ++i) {
        stage.note += (i == 0 ? "" : ", ") + std::string(kNames[i]) + " " + formatByte(id[i]);
      }
      if (id.size() < kIdentificationBytes) {
        stage.note += (id.empty() ? "" : ", ") + std::to_string(id.size()) + " of 4 bytes";
      }
    }
    if (handshake_.stage.empty() && frame.byte == wire::kRejectByte) {
      stage.note += "; refused by the PC";
      odd("modems the PC refused after their identification", frame);
      close(frame.end, index + 1);
      pending_ = Pending{StageKind::kOther, std::nullopt};
      return;
    }
    handshake_.stage.push_back(frame.byte);
    if (handshake_.stage.size() < kStageBytes) {
      return;
    }
    const std::array<std::uint8_t, 2> code = {handshake_.stage[1], handshake_.stage[2]};
    handshake_.image = code == wire::loaderStageCode      ? StageKind::kLoader
                       : code == wire::modemCodeStageCode ? StageKind::kModemCode
                                                          : StageKind::kImage;
    stage.note += "; stage " + std::to_string(handshake_.stage[0]) + " " + formatByte(code[0]) +
                  " " + formatByte(code[1]) + " (" + stageName(handshake_.image) + ")";
    open(StageKind::kErase, frame.end, index + 1);
  }

  void finishWakeUp() {
    Stage& stage = stages_.back();
    if (handshake_.signOn) {
      stage.note = "sign-on " + formatByte(*handshake_.signOn);
    } else {
      stage.note = "no sign-on";
      odd("wake-up sequences the modem did not answer with a sign-on", frames_[stage.firstFrame]);
    }
  }

  void finishErase(const Frame& frame, std::size_t index) {
    Stage& stage = stages_.back();
    const std::vector<std::uint8_t>& reports = handshake_.reports;
    stage.note = "reports " + describeReport(reports[0]) + ", " + describeReport(reports[1]);
    if (reports[1] != wire::kErased) {
      odd("erases that did not end with report 22", frame);
      close(frame.end, index + 1);
      pending_ = Pending{StageKind::kOther, std::nullopt};
      return;
    }
    open(handshake_.image, frame.end, index + 1);
    stream_ = {};
    honourFlowControl_ = true;
  }

  // The first byte from the modem in a stream that is no flow control ends it:
  // the stream stage ends with the image's last byte, and the check stage
  // runs from there to that byte.
  void finishStream(const Frame& frame, std::size_t index) {
    Stage stream = stages_.back();
    stages_.pop_back();
    Stage check;
    check.kind = stream.kind == StageKind::kLoader      ? StageKind::kLoaderCheck
                 : stream.kind == StageKind::kModemCode ? StageKind::kModemCodeCheck
                                                        : StageKind::kImageCheck;
    if (stream_.lastTx) {
      stream.endFrame = *stream_.lastTx + 1;
      stream.end = frames_[*stream_.lastTx].end;
      check.txFrames = stream.txFrames - stream_.txFrames;
      check.rxFrames = stream.rxFrames - stream_.rxFrames;
      stream.txFrames = stream_.txFrames;
      stream.rxFrames = stream_.rxFrames;
    } else {
      stream.endFrame = stream.firstFrame;
      stream.end = stream.start;
      check.txFrames = stream.txFrames;
      check.rxFrames = stream.rxFrames;
      stream.txFrames = stream.rxFrames = 0;
    }
    stream.note = holdsNote(stream);
    check.start = stream.end;
    check.end = frame.end;
    check.firstFrame = stream.endFrame;
    check.endFrame = index + 1;
    check.note = "verdict " + describeReport(frame.byte);
    stages_.push_back(stream);
    stages_.push_back(check);
    timeline_.verdicts.push_back({stream.kind, frame.byte, frame.end, frame.line});

    // What the PC had queued already goes out after the verdict.
    drain_ = Drain{stream.end, frame.end, 0};
    if (frame.byte != wire::kSuccess) {
      odd("streams that ended with something other than 20 (success)", frame);
      pending_ = Pending{StageKind::kOther, std::nullopt};
    } else if (stream.kind == StageKind::kLoader) {
      pending_ = Pending{StageKind::kReset, frame.end};
    } else if (stream.kind == StageKind::kModemCode) {
      pending_ = Pending{StageKind::kConfiguration, frame.end};
    } else {
      pending_ = Pending{StageKind::kOther, std::nullopt};
    }
  }

  // The check stage ends with the verdict, or with the last of the bytes the
  // PC had queued before it, when they go out after it.
  void endDrain(std::size_t endFrame) {
    const Nanoseconds end = std::max(drain_->verdict, drain_->end);
    if (drain_->frames > 0) {
      stages_.back().note += "; then " + withThousands(drain_->frames) + " queued bytes";
    }
    close(end, endFrame);
    if (pending_ && pending_->from) {
      pending_->from = std::max(*pending_->from, end);
    }
    drain_.reset();
  }

  // Opens what follows a stage that has closed: from the pending stage's own
  // start, or else from the frame's.
  void openPending(std::size_t index) {
    const StageKind kind = pending_ ? pending_->kind : StageKind::kOther;
    const Nanoseconds start =
        pending_ && pending_->from ? *pending_->from : frameStart(frames_[index]);
    pending_.reset();
    open(kind, start, index);
  }

  // "held 36 times" for a stream the modem held; empty for one it did not.
  std::string holdsNote(const Stage& stream) const {
    std::size_t holds = 0;
    for (const Hold& hold : timeline_.holds) {
      holds += hold.start >= stream.start && hold.start < stream.end ? 1 : 0;
    }
    if (holds == 0) {
      return "";
    }
    return "held " + withThousands(holds) + (holds == 1 ? " time" : " times");
  }

  // --- stages -------------------------------------------------------------

  // Opens a stage at `start`, closing the one before there.
  void open(StageKind kind, Nanoseconds start, std::size_t firstFrame) {
    close(start, firstFrame);
    Stage stage;
    stage.kind = kind;
    stage.start = start;
    stage.end = start;
    stage.firstFrame = firstFrame;
    stage.endFrame = firstFrame;
    stages_.push_back(stage);
    closed_ = false;
  }

  void close(Nanoseconds end, std::size_t endFrame) {
    if (stages_.empty() || closed_) {
      return;
    }
    Stage& stage = stages_.back();
    if (stage.kind == StageKind::kWakeUp && stage.note.empty()) {
      finishWakeUp();
    }
    if (stage.kind == StageKind::kProbe && !handshake_.echo) {
      stage.note += ", no echo at " + withThousands(kEchoRate) + " bps";
      odd("speed probes without an echo", frames_[stage.firstFrame]);
    }
    if (stage.kind == StageKind::kErase && handshake_.reports.size() < 2) {
      stage.note = handshake_.reports.empty()
                       ? "no reports"
                       : "report " + describeReport(handshake_.reports[0]) + " only";
    }
    if (stage.kind == StageKind::kConfiguration) {
      stage.note = withThousands(configurationLines_) +
                   (configurationLines_ == 1 ? " line sent" : " lines sent");
    }
    if (stage.kind == StageKind::kOther && stage.endFrame > stage.firstFrame) {
      odd("frames outside the download's exchange", frames_[stage.firstFrame],
          stage.endFrame - stage.firstFrame);
    }
    stage.end = std::max(end, stage.start);
    stage.endFrame = std::max(endFrame, stage.firstFrame);
    closed_ = true;
  }

  void finish() {
    if (drain_) {
      endDrain(frames_.size());
    }
    if (!stages_.empty() && !closed_) {
      Stage& last = stages_.back();
      const Nanoseconds end =
          last.endFrame > last.firstFrame ? frames_[last.endFrame - 1].end : last.start;
      if (isImageStream(last.kind)) {
        last.end = end;
        last.note = holdsNote(last);
        last.note += last.note.empty() ? "no verdict" : "; no verdict";
        odd("image streams without a verdict", end,
            last.endFrame > last.firstFrame ? frames_[last.endFrame - 1].line : 0);
      }
      close(end, last.endFrame);
    }
    if (held_) {
      Hold& hold = timeline_.holds.back();
      hold.end = std::max(hold.start, timeline_.end);
      checkFramesSent(hold);
      odd("holds still on when the trace ended", hold.start, hold.line);
    }
    timeline_.stages = std::move(stages_);
  }

  // --- oddities -----------------------------------------------------------

  void odd(const std::string& what, const Frame& frame, std::size_t count = 1) {
    odd(what, frameStart(frame), frame.line, count);
  }

  void odd(const std::string& what, Nanoseconds time, std::uint32_t line, std::size_t count = 1) {
    for (Oddity& oddity : timeline_.oddities) {
      if (oddity.what == what) {
        oddity.count += count;
        return;
      }
    }
    timeline_.oddities.push_back({what, count, time, line});
  }

  struct Handshake {
    std::size_t wakeUpBytes = 0;
    std::uint32_t userRate = 0;  // of the wake-up sequence
    std::optional<std::uint8_t> signOn;
    std::optional<std::uint8_t> echo;
    std::vector<std::uint8_t> identification;
    std::vector<std::uint8_t> stage;  // the stage byte and code
    std::vector<std::uint8_t> reports;
    StageKind image = StageKind::kImage;
  };

  struct Stream {
    std::optional<std::size_t> lastTx;  // the image's last byte so far
    std::size_t txFrames = 0;           // the stage's counts as they were then
    std::size_t rxFrames = 0;
  };

  const TraceFile& trace_;
  const std::vector<Frame>& frames_;
  Timeline timeline_;
  std::vector<Stage> stages_;
  bool closed_ = false;
  std::vector<std::size_t> wakeUps_;
  std::size_t nextWakeUp_ = 0;
  // The stage that opens with the next frame, from `from` or from that frame's start.
  struct Pending {
    StageKind kind = StageKind::kOther;
    std::optional<Nanoseconds> from;
  };
  std::optional<Pending> pending_;
  // After a verdict, the bytes the PC had queued before it that follow back to back.
  struct Drain {
    Nanoseconds end = 0;  // of the last of them (the stream's last byte to start with)
    Nanoseconds verdict = 0;
    std::size_t frames = 0;
  };
  std::optional<Drain> drain_;
  Handshake handshake_;
  Stream stream_;
  std::size_t configurationLines_ = 0;

  bool honourFlowControl_ = false;
  bool held_ = false;
  Nanoseconds holdStart_ = 0;

  std::uint32_t modemRate_ = 0;   // what the modem listens at; 0: unknown
  std::uint32_t lastPcRate_ = 0;  // of the PC's last frame
  std::size_t rateAt_ = 0;
  Nanoseconds lastEnd_ = 0;
  Nanoseconds txEnd_ = 0;
  Nanoseconds rxEnd_ = 0;
};

}  // namespace

const char* stageName(StageKind kind) {
  switch (kind) {
    case StageKind::kWakeUp:
      return "wake-up";
    case StageKind::kProbe:
      return "probe";
    case StageKind::kIdentification:
      return "identification";
    case StageKind::kErase:
      return "erase";
    case StageKind::kLoader:
      return "loader";
    case StageKind::kLoaderCheck:
      return "loader check";
    case StageKind::kReset:
      return "reset";
    case StageKind::kModemCode:
      return "modem code";
    case StageKind::kModemCodeCheck:
      return "modem code check";
    case StageKind::kImage:
      return "image";
    case StageKind::kImageCheck:
      return "image check";
    case StageKind::kConfiguration:
      return "configuration";
    case StageKind::kOther:
      return "other";
  }
  return "other";
}

bool isImageStream(StageKind kind) {
  return kind == StageKind::kLoader || kind == StageKind::kModemCode || kind == StageKind::kImage;
}

const char* reportName(std::uint8_t byte) {
  switch (byte) {
    case wire::kHandshakeFailed:
      return "handshake failed";
    case wire::kSuccess:
      return "success";
    case wire::kErasing:
      return "erasing";
    case wire::kErased:
      return "erased";
    case wire::kBadLineChecksum:
      return "bad line checksum";
    case wire::kBadCrc:
      return "bad CRC";
    case wire::kInterGapTimeout:
      return "inter-gap timeout";
    case wire::kBlockEraseError:
      return "block erase error";
    case wire::kWriteError:
      return "write error";
    case wire::kBadVoltage:
      return "bad programming voltage";
    default:
      return nullptr;
  }
}

std::string describeReport(std::uint8_t byte) {
  const char* name = reportName(byte);
  return std::to_string(byte) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

Timeline buildTimeline(const TraceFile& trace) {
  return Builder(trace).build();
}

}  // namespace kpz::trace
