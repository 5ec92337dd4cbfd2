#include "trace/timeline_builder.h"

#include <algorithm>
#include <bit>

#include "trace/image_sizes.h"
#include "wire/contract.h"

namespace kpz::trace {

namespace {

constexpr std::size_t kWakeUpLength = wire::wakeUpSequence.size();
constexpr std::uint32_t kWholeWakeUp = std::uint32_t{1} << (kWakeUpLength - 1);

// For each byte, the places in the wake-up sequence it fills, as bits.
constexpr std::array<std::uint32_t, 256> kWakeUpPlaces = [] {
  std::array<std::uint32_t, 256> places{};
  for (std::size_t k = 0; k < kWakeUpLength; ++k) {
    places[wire::wakeUpSequence[k]] |= std::uint32_t{1} << k;
  }
  return places;
}();

}  // namespace

TimelineBuilder::TimelineBuilder() {
  static_assert(std::tuple_size_v<decltype(recentPc_)> >= kWakeUpLength);
  earlyFlow_.honour();
  odd_.alsoInto(&earlyOddities_);
}

std::optional<StageKind> TimelineBuilder::currentStage() const {
  if (stages_.stages().empty()) {
    return std::nullopt;
  }
  return stages_.current();
}

// A PC byte of an image stream at the rate settle() found, which can start no
// wake-up sequence, goes the short way when it is in time order. The short
// way does what the long one would for such a frame, and leaves every other
// state as it was, so that the next frame may go the short way too: it checks the frame's timing,
// counts it in the stage, and weighs the silence before it; what only the next frame the long way,
// a comment or the trace's end reads (the figures' counts, the stream's last byte) it counts for
// the whole run at once (endRun). The rate needs nothing: it is the PC's last already. Nor does the
// wake-up search: a frame that may start or go on with a sequence never goes the short way, so the
// frames of a sequence that may yet come are all among the recent ones the long way.
void TimelineBuilder::frame(const Frame& frame) {
  if (frame.bitsPerSecond == quickRate_ && quickRate_ != 0 && frame.toModem() &&
      (kWakeUpPlaces[frame.byte] & 1) == 0) {
    const Nanoseconds end = frame.end;
    const Nanoseconds start = end - quickDuration_;
    if (checks_.takeInOrderToModem(frame, start)) {
      const std::size_t index = txFrames_ + rxFrames_;
      ++txFrames_;
      lastEnd_ = end;
      timeline_.end = std::max(timeline_.end, end);
      stages_.countStreamByte(index);
      tallies_.streamByte(frame, stages_.current(), stages_.stages().size() - 1);
      ++runFrames_;
      runLine_ = frame.line;
      figures_.streamGap(start, end);
      return;
    }
  }
  longWay(frame);
}

// Apart from the short way, so that the short way saves no registers for it.
void TimelineBuilder::longWay(const Frame& frame) {
  anyFrame(frame);
  settle();
}

void TimelineBuilder::endRun() {
  if (runFrames_ == 0) {
    return;
  }
  const std::size_t last = txFrames_ + rxFrames_ - 1;  // the run's frames are the last taken
  stages_.streamBytesTaken(lastEnd_, runLine_, last);
  figures_.streamBytes(runFrames_, lastEnd_, quickDuration_);
  runFrames_ = 0;
}

// Whether the next PC frame may go the short way: after the first wake-up
// sequence, with no frame held back and no hold on, inside an image stream,
// at the rate of the PC's last frame and of every frame's since the holds
// were last weighed, and at the rate the modem listens at.
void TimelineBuilder::settle() {
  quickRate_ = 0;
  if (beforeWakeUp_ || matched_ != 0 || !held_.empty() || holds_.holding() || !stages_.inStream()) {
    return;
  }
  const std::uint32_t rate = rates_.lastPcRate;
  if ((rates_.modemRate != 0 && rates_.modemRate != rate) || !rates_.spanAt(rate) ||
      !figures_.steadyStream(rate, stages_.stages().size() - 1, timeline_.holds.size())) {
    return;
  }
  quickRate_ = rate;
  quickDuration_ = frameDuration(rate);
}

void TimelineBuilder::anyFrame(const Frame& frame) {
  endRun();
  const std::size_t index = txFrames_ + rxFrames_;
  ++(frame.toModem() ? txFrames_ : rxFrames_);
  lastEnd_ = frame.end;
  timeline_.end = std::max(timeline_.end, frame.end);
  figures_.frame(frame);
  if (!frame.toModem()) {
    if (held_.empty()) {
      take(frame, index, false);
    } else {
      hold(frame, index);
    }
    return;
  }
  // Ten PC frames in order make a wake-up sequence, whatever the modem sent
  // among them; its first frame opens a handshake.
  matched_ = ((matched_ << 1) | 1) & kWakeUpPlaces[frame.byte];
  recentPc_[pcFrames_++ % recentPc_.size()] = index;
  if ((matched_ & kWholeWakeUp) != 0) {
    matched_ = 0;
    if (beforeWakeUp_) {
      beforeWakeUp_ = false;
      odd_.alsoInto(nullptr);
      earlyHolds_ = {};
      earlyOddities_ = {};
    }
    hold(frame, index);
    release(index + 1, pcAgo(kWakeUpLength - 1));  // the sequence's first frame
    return;
  }
  if (matched_ == 0) {
    if (!held_.empty()) {
      release(index);
    }
    take(frame, index, false);
    return;
  }
  // The earliest PC frame that may still start a sequence, and all after it, wait.
  const auto back = static_cast<std::size_t>(std::bit_width(matched_) - 1);
  release(pcAgo(back));
  hold(frame, index);
}

std::size_t TimelineBuilder::pcAgo(std::size_t back) const {
  return recentPc_[(pcFrames_ - 1 - back) % recentPc_.size()];
}

void TimelineBuilder::hold(const Frame& frame, std::size_t index) {
  if (held_.empty()) {
    heldFrom_ = index;
  }
  held_.push_back(frame);
}

void TimelineBuilder::comment(Comment comment) {
  endRun();
  ++comments_;
  timeline_.end = std::max(timeline_.end, comment.time.value_or(0));
  rates_.comment(comment);  // a rate applies from its time stamp, to frames held back too
  if (held_.empty()) {
    takeComment(comment, lastEnd_);
  } else {
    heldComments_.push_back({txFrames_ + rxFrames_, lastEnd_, std::move(comment)});
  }
  settle();
}

void TimelineBuilder::release(std::size_t index, std::optional<std::size_t> wakeUp) {
  std::size_t n = heldFrom_;
  std::size_t taken = 0;
  for (; taken < held_.size() && n < index; ++taken, ++n) {
    while (!heldComments_.empty() && heldComments_.front().before <= n) {
      takeComment(heldComments_.front().comment, heldComments_.front().after);
      heldComments_.pop_front();
    }
    take(held_[taken], n, wakeUp == n);
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken));
  heldFrom_ = n;
  while (!heldComments_.empty() && heldComments_.front().before <= index) {
    takeComment(heldComments_.front().comment, heldComments_.front().after);
    heldComments_.pop_front();
  }
}

// Each frame in turn: checked against the line, followed by the holds, read
// by the stages and counted in the figures of the stream it belongs to.
void TimelineBuilder::take(const Frame& frame, std::size_t index, bool wakeUp) {
  checks_.checkTiming(frame);
  const bool flowControl = holds_.take(frame);
  if (beforeWakeUp_) {
    earlyFlow_.take(frame);  // no stage before a wake-up reads flow control
  }
  stages_.enterBefore(frame, index, wakeUp);
  const StageKind stage = stages_.current();
  checks_.checkRate(frame, stage, rates_);
  stages_.count(frame, index);
  tallies_.take(frame, stage, stages_.stages().size() - 1, flowControl);
  if (frame.toModem() && isImageStream(stage)) {
    figures_.streamFrame(stages_.stages().size() - 1, frame, timeline_.holds);
  }
  rates_.took(frame);
  if (!flowControl) {
    stages_.leaveAfter(frame, index);
  }
}

// A comment becomes a note beside the stages, at its own time or else at the
// end of the frame before it (`after`); the rate changes the spans already give.
void TimelineBuilder::takeComment(const Comment& comment, Nanoseconds after) {
  const std::string_view body = comment.body();
  if (lineRateSet(body)) {
    return;
  }
  if (const std::optional<NamedImageSize> image = parseImageSizeComment(body)) {
    (image->image == StageKind::kLoader ? timeline_.loaderSize : timeline_.modemCodeSize) =
        image->size;
    return;
  }
  if (const std::optional<std::uint32_t> rate = modemHeardRate(body)) {
    rates_.modemRate = *rate;
  }
  timeline_.notes.push_back({comment.time.value_or(after), std::string(body), comment.line});
}

void TimelineBuilder::finish() {
  if (finished_) {
    return;
  }
  finished_ = true;
  endRun();
  const std::size_t frames = txFrames_ + rxFrames_;
  release(frames);
  rates_.finish(timeline_.end);
  stages_.finish(frames);
  tallies_.finish();
  if (beforeWakeUp_) {
    // No handshake to wait for: XON and XOFF were flow control throughout.
    odd_.alsoInto(nullptr);
    earlyFlow_.finish(timeline_.end);
    timeline_.holds = std::move(earlyHolds_);
    timeline_.oddities = std::move(earlyOddities_);
  } else {
    holds_.finish(timeline_.end);
  }
  checkImageSizes(timeline_);
}

Timeline TimelineBuilder::finishTimeline() {
  finish();
  return std::move(timeline_);
}

Summary TimelineBuilder::finishSummary(std::string source) {
  finish();
  return figures_.finish(std::move(timeline_), comments_, std::move(source));
}

void replay(const TraceFile& trace, TraceSink& sink) {
  std::size_t frame = 0;
  for (const Comment& comment : trace.comments) {
    for (; frame < comment.nextFrame && frame < trace.frames.size(); ++frame) {
      sink.frame(trace.frames[frame]);
    }
    sink.comment(comment);
  }
  for (; frame < trace.frames.size(); ++frame) {
    sink.frame(trace.frames[frame]);
  }
}

}  // namespace kpz::trace
