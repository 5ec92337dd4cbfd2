// The summary's figures kept as the frames are taken, so that a summary needs
// no frame once they have gone by: the first and last frame, the frames each
// way and at each rate, the longest silence, and each image stream's bytes,
// span and time on the wire.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "trace/summary.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

class SummaryFigures {
 public:
  // Every frame of the trace, as it comes.
  void frame(const Frame& frame);
  // A PC frame of the image stream that is stage `stageIndex` of the
  // timeline, against the holds so far (the last of them perhaps still on).
  void streamFrame(std::size_t stageIndex, const Frame& frame, const std::vector<Hold>& holds);

  // Whether a PC frame at `bitsPerSecond` of the stream that is stage
  // `stageIndex`, against `holds` holds so far, may go by streamByte: the last
  // frame was at that rate, the stream has frames, and every hold has been
  // weighed against them already. Each such frame goes by streamGap as it
  // comes, and a run of them by streamBytes.
  bool steadyStream(std::uint32_t bitsPerSecond, std::size_t stageIndex, std::size_t holds) const {
    return rate_ != nullptr && rate_->bitsPerSecond == bitsPerSecond && !streams_.empty() &&
           streams_.back().stageIndex == stageIndex && streams_.back().nextHold == holds;
  }
  // Such a frame from `start` to `end`: the silence before it.
  void streamGap(Nanoseconds start, Nanoseconds end) { busyFor(start, end); }
  // `count` such frames, each lasting `duration`, the last ending at `last`:
  // the rest of what frame and streamFrame would count.
  void streamBytes(std::size_t count, Nanoseconds last, Nanoseconds duration) {
    lastFrame_ = last;
    rate_->txFrames += count;
    txFrames_ += count;
    Stream& stream = streams_.back();
    stream.bytes += count;
    stream.last = last;
    stream.busy += static_cast<Nanoseconds>(count) * duration;
  }

  // The figures of the whole trace, with its timeline (which they take).
  Summary finish(Timeline timeline, std::size_t comments, std::string source);

 private:
  // An image stream's PC frames as they came.
  struct Stream {
    std::size_t stageIndex = 0;
    std::size_t bytes = 0;
    Nanoseconds first = 0;  // the first frame's start
    Nanoseconds last = 0;   // the last one's end
    Nanoseconds busy = 0;
    std::size_t nextHold = 0;  // the first hold that may still overlap a frame
  };

  // A frame on the line from `start` to `end`, after the silence since the
  // end of the frames so far; the longest silence is noted last, so that the
  // call is the last thing done.
  void busyFor(Nanoseconds start, Nanoseconds end) {
    const Nanoseconds from = busyUntil_;
    busyUntil_ = std::max(busyUntil_, end);
    if (start - from > longestGap_) {
      longestSilence(from, start - from);
    }
  }
  void longestSilence(Nanoseconds from, Nanoseconds length);
  StreamFigures streamFigures(const Stage& stage, const Stream* stream,
                              const std::vector<Hold>& holds) const;

  std::size_t txFrames_ = 0;
  std::size_t rxFrames_ = 0;
  Nanoseconds firstFrame_ = 0;
  Nanoseconds lastFrame_ = 0;
  std::map<std::uint32_t, RateFigures> rates_;
  RateFigures* rate_ = nullptr;  // of the last frame
  std::optional<Silence> longest_;
  Nanoseconds longestGap_ = 0;  // its length, 0 while there is none
  Nanoseconds busyUntil_ = 0;
  std::vector<Stream> streams_;
};

}  // namespace kpz::trace
