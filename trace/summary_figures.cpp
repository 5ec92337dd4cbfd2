#include "trace/summary_figures.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kpz::trace {

namespace {

// A hold still on lasts at least as long as any frame taken so far.
constexpr Nanoseconds kStillHeld = std::numeric_limits<Nanoseconds>::max();

Nanoseconds overlap(Nanoseconds from, Nanoseconds to, Nanoseconds start, Nanoseconds end) {
  return std::max<Nanoseconds>(0, std::min(to, end) - std::max(from, start));
}

// The held time of [from, to), from the holds in time order; `next` moves on
// past the holds that end before `from`, so that a walk in time order is
// linear. A hold not yet released is taken as still on.
Nanoseconds heldWithin(Nanoseconds from, Nanoseconds to, const std::vector<Hold>& holds,
                       std::size_t& next) {
  while (next < holds.size() && holds[next].released && holds[next].end <= from) {
    ++next;
  }
  Nanoseconds held = 0;
  for (std::size_t i = next; i < holds.size() && holds[i].start < to; ++i) {
    held += overlap(from, to, holds[i].start, holds[i].released ? holds[i].end : kStillHeld);
  }
  return held;
}

// The stage under a time: the one it falls in, the earlier one at a boundary
// when `late`, the later one otherwise; null outside every stage.
const Stage* stageAt(const std::vector<Stage>& stages, Nanoseconds time, bool late) {
  for (const Stage& stage : stages) {
    if (late ? stage.start < time && time <= stage.end : stage.start <= time && time < stage.end) {
      return &stage;
    }
  }
  return nullptr;
}

// Names where the longest silence lay among the stages.
void placeSilence(Silence& longest, const std::vector<Stage>& stages) {
  const Stage* from = stageAt(stages, longest.from, false);
  const Stage* to = stageAt(stages, longest.from + longest.length, true);
  const char* fromName = from != nullptr ? stageName(from->kind) : "no stage";
  const char* toName = to != nullptr ? stageName(to->kind) : "no stage";
  longest.where = from == to ? std::string("during ") + fromName
                             : std::string("between ") + fromName + " and " + toName;
}

}  // namespace

void SummaryFigures::frame(const Frame& frame) {
  const std::size_t taken = txFrames_ + rxFrames_;
  const Nanoseconds start = frameStart(frame);
  if (taken == 0) {
    firstFrame_ = start;
  }
  lastFrame_ = frame.end;
  // A run of frames at one rate looks its figures up once.
  if (rate_ == nullptr || rate_->bitsPerSecond != frame.bitsPerSecond) {
    rate_ = &rates_[frame.bitsPerSecond];
    rate_->bitsPerSecond = frame.bitsPerSecond;
  }
  ++(frame.toModem() ? rate_->txFrames : rate_->rxFrames);
  ++(frame.toModem() ? txFrames_ : rxFrames_);
  const Nanoseconds gap = start - busyUntil_;
  if (taken > 0 && gap > 0 && (!longest_ || gap > longest_->length)) {
    longest_ = Silence{gap, busyUntil_, ""};
  }
  busyUntil_ = std::max(busyUntil_, frame.end);
}

void SummaryFigures::streamFrame(std::size_t stageIndex, const Frame& frame,
                                 const std::vector<Hold>& holds) {
  const Nanoseconds duration = frameDuration(frame.bitsPerSecond);
  const Nanoseconds start = frame.end - duration;
  if (streams_.empty() || streams_.back().stageIndex != stageIndex) {
    streams_.push_back({stageIndex, 0, start, 0, 0, 0});
  }
  Stream& stream = streams_.back();
  ++stream.bytes;
  stream.last = frame.end;
  stream.busy += duration;
  if (!holds.empty()) {
    stream.busy -= heldWithin(start, frame.end, holds, stream.nextHold);
  }
}

StreamFigures SummaryFigures::streamFigures(const Stage& stage, const Stream* stream,
                                            const std::vector<Hold>& holds) const {
  StreamFigures figures;
  figures.stage = stage.kind;
  if (stream == nullptr) {
    return figures;
  }
  figures.bytes = stream->bytes;
  figures.busy = stream->busy;
  figures.span = stream->last - stream->first;
  std::size_t next = 0;
  figures.held = heldWithin(stream->first, stream->last, holds, next);
  for (const Hold& hold : holds) {
    figures.holds += hold.start >= stream->first && hold.start < stream->last ? 1 : 0;
  }
  return figures;
}

Summary SummaryFigures::finish(Timeline timeline, std::size_t comments, std::string source) {
  Summary summary;
  summary.source = std::move(source);
  summary.comments = comments;
  summary.duration = timeline.end;
  summary.firstFrame = firstFrame_;
  summary.lastFrame = lastFrame_;
  summary.txFrames = txFrames_;
  summary.rxFrames = rxFrames_;

  for (const RateSpan& span : timeline.rates) {
    RateFigures& figures = rates_[span.bitsPerSecond];
    figures.bitsPerSecond = span.bitsPerSecond;
    figures.time += span.end - span.start;
  }
  for (auto it = rates_.rbegin(); it != rates_.rend(); ++it) {
    summary.rates.push_back(it->second);
  }

  auto stream = streams_.begin();
  for (std::size_t i = 0; i < timeline.stages.size(); ++i) {
    const Stage& stage = timeline.stages[i];
    if (!isImageStream(stage.kind)) {
      continue;
    }
    while (stream != streams_.end() && stream->stageIndex < i) {
      ++stream;
    }
    const bool taken = stream != streams_.end() && stream->stageIndex == i;
    summary.streams.push_back(streamFigures(stage, taken ? &*stream : nullptr, timeline.holds));
  }

  for (const Hold& hold : timeline.holds) {
    const Nanoseconds length = hold.end - hold.start;
    ++summary.holds.count;
    summary.holds.unreleased += hold.released ? 0 : 1;
    summary.holds.total += length;
    if (length > summary.holds.longest) {
      summary.holds.longest = length;
      summary.holds.longestFrom = hold.start;
    }
  }
  if (longest_) {
    placeSilence(*longest_, timeline.stages);
  }
  summary.longestSilence = std::move(longest_);
  summary.timeline = std::move(timeline);
  return summary;
}

}  // namespace kpz::trace
