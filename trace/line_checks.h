// What no well-behaved line shows, as the timeline finds it: the list of
// oddities, each counted and kept with where it first showed, in the order
// they were first seen; and the checks of each frame against the line: time
// order, overlap with the frame before on the same wire, and a rate the
// receiving end was not using.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/line_rates.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

class OddityLog {
 public:
  explicit OddityLog(std::vector<Oddity>& oddities) : oddities_(oddities) {}

  // Counts what is added in `also` as well, until given null: a second list
  // that goes its own way for some of its entries.
  void alsoInto(std::vector<Oddity>* also) { also_ = also; }

  // Counts `what`, first seen at the frame's start or at `time` on `line`.
  void add(const std::string& what, const Frame& frame, std::size_t count = 1);
  void add(const std::string& what, Nanoseconds time, std::uint32_t line, std::size_t count = 1);

 private:
  std::vector<Oddity>& oddities_;
  std::vector<Oddity>* also_ = nullptr;
};

class FrameChecks {
 public:
  explicit FrameChecks(OddityLog& odd) : odd_(odd) {}

  // Frames come in the order of their ends, one after another on each wire.
  void checkTiming(const Frame& frame);
  // A frame is at the rate its receiver listens at, except in the speed
  // probe, which changes rates on purpose.
  void checkRate(const Frame& frame, StageKind stage, LineRates& rates);

 private:
  OddityLog& odd_;
  Nanoseconds lastEnd_ = 0;
  Nanoseconds txEnd_ = 0;
  Nanoseconds rxEnd_ = 0;
};

}  // namespace kpz::trace
