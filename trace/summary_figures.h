// The summary's figures kept as the frames are taken, so that a summary needs
// no frame once they have gone by: the first and last frame, the frames each
// way and at each rate, the longest silence, and each image stream's bytes,
// span and time on the wire.
#pragma once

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

  StreamFigures streamFigures(const Stage& stage, const Stream* stream,
                              const std::vector<Hold>& holds) const;

  std::size_t txFrames_ = 0;
  std::size_t rxFrames_ = 0;
  Nanoseconds firstFrame_ = 0;
  Nanoseconds lastFrame_ = 0;
  std::map<std::uint32_t, RateFigures> rates_;
  RateFigures* rate_ = nullptr;  // of the last frame
  std::optional<Silence> longest_;
  Nanoseconds busyUntil_ = 0;
  std::vector<Stream> streams_;
};

}  // namespace kpz::trace
