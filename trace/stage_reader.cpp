/*
 * Divides the frames of a trace into the stages of a download, as a state machine whose current
 * state is the last element of stages_. Each frame needs enterBefore, then count, then leaveAfter:
 * the first makes sure a stage is open, the second adds the frame to it, and the third acts on
 * figures that include it. A stage that has closed may leave a pending one, which opens with a
 * later frame. finish comes once, at the end, and moves the stages into the timeline.
 */
#include "trace/stage_reader.h"

#include <algorithm>
#include <array>

#include "hardware/uart_registers.h"
#include "trace/number_format.h"
#include "wire/contract.h"

namespace kpz::trace {

namespace {

constexpr std::uint32_t kEchoRate = uart::kBaseClockRate / wire::kEchoDivisor;  // bits/s
constexpr std::size_t kIdentificationBytes = 4;  // country, platform, check byte, further byte
// identify reads the code from places 1 and 2 after the stage byte, so it must wait for this many
// bytes.
constexpr std::size_t kStageBytes = 1 + wire::loaderStageCode.size();  // stage byte and code
constexpr std::uint8_t kCarriageReturn = 0x0D;                         // ends a configuration line

bool isSignOn(std::uint8_t byte) {
  return std::find(wire::signOnValues.begin(), wire::signOnValues.end(), byte) !=
         wire::signOnValues.end();
}

}  // namespace

StageReader::StageReader(Timeline& timeline, OddityLog& odd, LineRates& rates, FlowHolds& holds)
    : timeline_(timeline), odd_(odd), rates_(rates), holds_(holds) {}

// Stage changes that the frame itself opens.
void StageReader::enterBefore(const Frame& frame, std::size_t index, bool wakeUp) {
  // While draining, a PC byte that starts no later than the previous one ended, give or take the
  // stamps' rounding, still belongs to the check stage. A pause, a byte from the modem or a
  // wake-up ends the drain, and the frame is then handled as usual.
  if (drain_) {
    if (!wakeUp && frame.toModem() && frameStart(frame) <= drain_->end + kStampRounding) {
      drain_->end = frame.end;
      ++drain_->frames;
      return;
    }
    endDrain(index);
  }
  if (wakeUp) {
    // A reset still pending here has had no frame of its own. It is opened and then closed by the
    // wake-up, so that the time between the two shows as a stage; other pending stages are
    // dropped.
    if (pending_ && pending_->kind == StageKind::kReset) {
      openPending(frame, index);
    }
    pending_.reset();
    open(StageKind::kWakeUp, frameStart(frame), index);
    handshake_ = {};
    handshake_.wakeUpBytes = 1;
    handshake_.userRate = frame.bitsPerSecond;
    rates_.modemRate = frame.bitsPerSecond;  // the modem takes its rate from the wake-up sequence
    return;
  }
  // With no stage open, the frame opens the pending one, or kOther if none is pending.
  if (stages_.empty() || pending_ || closed_) {
    openPending(frame, index);
    return;
  }
  if (stages_.back().kind == StageKind::kWakeUp && frame.toModem()) {
    ++handshake_.wakeUpBytes;
    // The count began at 1 with the wake-up byte, so a probe is recognised only from the first
    // byte past the full sequence; the same value earlier is part of the wake-up.
    if (handshake_.wakeUpBytes > wire::wakeUpSequence.size() && frame.byte == wire::speedProbe) {
      // Runs while the wake-up is still the last stage and first_ still holds its first frame.
      finishWakeUp();
      open(StageKind::kProbe, frameStart(frame), index);
      stages_.back().note =
          "probe " + formatByte(frame.byte) + " at " + withThousands(frame.bitsPerSecond) + " bps";
    }
  }
}

// Stage changes that the frame completes.
void StageReader::leaveAfter(const Frame& frame, std::size_t index) {
  Stage& stage = stages_.back();
  switch (stage.kind) {
    case StageKind::kWakeUp:
      if (!frame.toModem() && !handshake_.signOn && isSignOn(frame.byte)) {
        handshake_.signOn = frame.byte;
      }
      break;
    case StageKind::kProbe:
      // Only the first byte at the echo rate is judged. If it is wrong, the stage stays a probe
      // and later bytes are not tried as echoes.
      if (!frame.toModem() && frame.bitsPerSecond == kEchoRate && !handshake_.echo) {
        handshake_.echo = frame.byte;
        stage.note +=
            ", echo " + formatByte(frame.byte) + " at " + withThousands(kEchoRate) + " bps";
        if (frame.byte == wire::speedProbe) {
          // The note is complete before this call, because open adds to stages_ and can leave
          // `stage` dangling.
          open(StageKind::kIdentification, frame.end, index + 1);
          // The PC goes back to the rate it woke the modem at.
          rates_.lastPcRate = handshake_.userRate;
        } else {
          odd_.add("echoes of the speed probe that are not the probe", frame);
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
        // A snapshot at each image byte, its own frame included. When the verdict comes, whatever
        // was counted since belongs to the check: with 4 rx frames here and 6 at the verdict, the
        // check gets 2.
        stream_.lastTx = index;
        stream_.lastTxEnd = frame.end;
        stream_.txFrames = stage.txFrames;
        stream_.rxFrames = stage.rxFrames;
      } else {
        finishStream(frame, index);
      }
      break;
    case StageKind::kConfiguration:
      // Counted at its end, so a last line without a carriage return is left out.
      if (frame.toModem() && frame.byte == kCarriageReturn) {
        ++configurationLines_;
      }
      break;
    default:
      break;
  }
}

// Collects the modem's bytes, up to four, until the PC answers; the PC's first byte writes them
// into the note, and its third tells which image follows.
void StageReader::identify(const Frame& frame, std::size_t index) {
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
    // After two bytes the note reads "country ..., platform ..., 2 of 4 bytes".
    if (id.size() < kIdentificationBytes) {
      stage.note += (id.empty() ? "" : ", ") + std::to_string(id.size()) + " of 4 bytes";
    }
  }
  // Only as the PC's first byte does this value mean refusal; after that it is part of the stage
  // byte or code.
  if (handshake_.stage.empty() && frame.byte == wire::kRejectByte) {
    stage.note += "; refused by the PC";
    odd_.add("modems the PC refused after their identification", frame);
    close(frame.end, index + 1);
    pending_ = Pending{StageKind::kOther, std::nullopt};
    return;
  }
  handshake_.stage.push_back(frame.byte);
  if (handshake_.stage.size() < kStageBytes) {
    return;
  }
  const std::array<std::uint8_t, 2> code = {handshake_.stage[1], handshake_.stage[2]};
  // A code that is neither of the two known ones is taken as kImage.
  handshake_.image = code == wire::loaderStageCode      ? StageKind::kLoader
                     : code == wire::modemCodeStageCode ? StageKind::kModemCode
                                                        : StageKind::kImage;
  stage.note += "; stage " + std::to_string(handshake_.stage[0]) + " " + formatByte(code[0]) + " " +
                formatByte(code[1]) + " (" + stageName(handshake_.image) + ")";
  // The code's last byte stays with identification, so the erase begins at the next index.
  open(StageKind::kErase, frame.end, index + 1);
}

// Called when the probe arrives, or from close when none came. The note it leaves, never empty,
// tells close that it has already run.
void StageReader::finishWakeUp() {
  Stage& stage = stages_.back();
  if (handshake_.signOn) {
    stage.note = "sign-on " + formatByte(*handshake_.signOn);
  } else {
    stage.note = "no sign-on";
    odd_.add("wake-up sequences the modem did not answer with a sign-on", first_.time, first_.line);
  }
}

void StageReader::finishErase(const Frame& frame, std::size_t index) {
  Stage& stage = stages_.back();
  const std::vector<std::uint8_t>& reports = handshake_.reports;
  stage.note = "reports " + describeReport(reports[0]) + ", " + describeReport(reports[1]);
  // Only the second report decides; the first is just noted.
  if (reports[1] != wire::kErased) {
    odd_.add("erases that did not end with report 22", frame);
    close(frame.end, index + 1);
    pending_ = Pending{StageKind::kOther, std::nullopt};
    return;
  }
  open(handshake_.image, frame.end, index + 1);
  stream_ = {};
  holds_.honour();
}

// The first byte from the modem in a stream that is no flow control ends it:
// the stream stage ends with the image's last byte, and the check stage
// runs from there to that byte.
void StageReader::finishStream(const Frame& frame, std::size_t index) {
  // Works on a copy and puts it back with the check behind it, so one open stage becomes two and
  // the check is now the last.
  Stage stream = stages_.back();
  stages_.pop_back();
  Stage check;
  check.kind = stream.kind == StageKind::kLoader      ? StageKind::kLoaderCheck
               : stream.kind == StageKind::kModemCode ? StageKind::kModemCodeCheck
                                                      : StageKind::kImageCheck;
  if (stream_.lastTx) {
    // If the last image byte has index 499 and the verdict 502, the stream ends at 500 and the
    // check covers 500 to 502, with endFrame 503. No frame falls in both.
    stream.endFrame = *stream_.lastTx + 1;
    stream.end = stream_.lastTxEnd;
    check.txFrames = stream.txFrames - stream_.txFrames;
    check.rxFrames = stream.rxFrames - stream_.rxFrames;
    stream.txFrames = stream_.txFrames;
    stream.rxFrames = stream_.rxFrames;
  } else {
    // No image byte came before the verdict: the stream shrinks to nothing at its start and the
    // check takes all its frames.
    stream.endFrame = stream.firstFrame;
    stream.end = stream.start;
    check.txFrames = stream.txFrames;
    check.rxFrames = stream.rxFrames;
    stream.txFrames = stream.rxFrames = 0;
  }
  // Must follow the new end, since holds are matched against it.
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
  // A reset or configuration is dated from the verdict, so the silence after it counts towards it.
  // kOther has no start of its own and begins with the next frame.
  if (frame.byte != wire::kSuccess) {
    odd_.add("streams that ended with something other than 20 (success)", frame);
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
void StageReader::endDrain(std::size_t endFrame) {
  const Nanoseconds end = std::max(drain_->verdict, drain_->end);
  if (drain_->frames > 0) {
    stages_.back().note += "; then " + withThousands(drain_->frames) + " queued bytes";
  }
  close(end, endFrame);
  // Keeps the next stage from overlapping the check: with a verdict at 100 and queued bytes until
  // 130, it starts at 130.
  if (pending_ && pending_->from) {
    pending_->from = std::max(*pending_->from, end);
  }
  drain_.reset();
}

// Opens what follows a stage that has closed: from the pending stage's own
// start, or else from the frame's.
void StageReader::openPending(const Frame& frame, std::size_t index) {
  const StageKind kind = pending_ ? pending_->kind : StageKind::kOther;
  const Nanoseconds start = pending_ && pending_->from ? *pending_->from : frameStart(frame);
  pending_.reset();
  open(kind, start, index);
}

// "held 36 times" for a stream the modem held; empty for one it did not.
std::string StageReader::holdsNote(const Stage& stream) const {
  std::size_t holds = 0;
  for (const Hold& hold : timeline_.holds) {
    // A hold belongs to the stream in which it starts; one that starts exactly at the stream's end
    // is not counted.
    holds += hold.start >= stream.start && hold.start < stream.end ? 1 : 0;
  }
  if (holds == 0) {
    return "";
  }
  return "held " + withThousands(holds) + (holds == 1 ? " time" : " times");
}

// Opens a stage at `start`, closing the one before there.
void StageReader::open(StageKind kind, Nanoseconds start, std::size_t firstFrame) {
  // Must come before the push, as close works on the last stage. Unless that one was closed
  // earlier, the two then meet without a gap.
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

void StageReader::close(Nanoseconds end, std::size_t endFrame) {
  // A second close does nothing, so an end once set stands and no oddity is added twice.
  if (stages_.empty() || closed_) {
    return;
  }
  Stage& stage = stages_.back();
  if (stage.kind == StageKind::kWakeUp && stage.note.empty()) {
    finishWakeUp();
  }
  // A wrong echo still counts as an echo here; it was reported when it came.
  if (stage.kind == StageKind::kProbe && !handshake_.echo) {
    stage.note += ", no echo at " + withThousands(kEchoRate) + " bps";
    odd_.add("speed probes without an echo", first_.time, first_.line);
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
  // Read before endFrame is overwritten below, while it still tells how many frames were counted.
  if (stage.kind == StageKind::kOther && stage.endFrame > stage.firstFrame) {
    odd_.add("frames outside the download's exchange", first_.time, first_.line,
             stage.endFrame - stage.firstFrame);
  }
  // Neither the time nor the frame range can run backwards, even if the given end lies before the
  // start.
  stage.end = std::max(end, stage.start);
  stage.endFrame = std::max(endFrame, stage.firstFrame);
  closed_ = true;
}

// Closes whatever is open. A pending stage that never got a frame is not listed.
void StageReader::finish(std::size_t frames) {
  if (drain_) {
    endDrain(frames);
  }
  if (!stages_.empty() && !closed_) {
    Stage& last = stages_.back();
    // Without frames of its own, the stage ends where it began, since last_ would belong to an
    // earlier stage; the line below falls back to 0 for the same reason.
    const Nanoseconds end = last.endFrame > last.firstFrame ? last_.time : last.start;
    if (isImageStream(last.kind)) {
      // Set ahead of close because holdsNote compares against it.
      last.end = end;
      last.note = holdsNote(last);
      last.note += last.note.empty() ? "no verdict" : "; no verdict";
      odd_.add("image streams without a verdict", end,
               last.endFrame > last.firstFrame ? last_.line : 0);
    }
    close(end, last.endFrame);
  }
  timeline_.stages = std::move(stages_);
}

// Needs an open stage. Equal frame bounds mean this is the stage's first frame, whose time and
// line are kept for oddities found only at its close.
void StageReader::count(const Frame& frame, std::size_t index) {
  Stage& stage = stages_.back();
  if (stage.endFrame == stage.firstFrame) {
    first_ = {frameStart(frame), frame.line};
  }
  stage.endFrame = index + 1;
  last_ = {frame.end, frame.line};
  ++(frame.toModem() ? stage.txFrames : stage.rxFrames);
}

}  // namespace kpz::trace
