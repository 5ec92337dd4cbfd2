/*
 * Collects what is odd about a line and finds the faults of timing and rate frame by frame. Both
 * checks report through OddityLog, which merges entries of the same text. checkTiming remembers
 * ends from one call to the next, so the order of the calls matters to it.
 */
#include "trace/line_checks.h"

#include <algorithm>

namespace kpz::trace {

void OddityLog::add(const std::string& what, const Frame& frame, std::size_t count) {
  add(what, frameStart(frame), frame.line, count);
}

namespace {

void addTo(std::vector<Oddity>& oddities, const std::string& what, Nanoseconds time,
           std::uint32_t line, std::size_t count) {
  // Entries match by their exact text; a repeat raises the count and leaves the time and line of
  // the first.
  for (Oddity& oddity : oddities) {
    if (oddity.what == what) {
      oddity.count += count;
      return;
    }
  }
  oddities.push_back({what, count, time, line});
}

}  // namespace

void OddityLog::add(const std::string& what, Nanoseconds time, std::uint32_t line,
                    std::size_t count) {
  addTo(oddities_, what, time, line, count);
  // The second list is searched on its own, so an entry long known in the first may be new here,
  // with its own first time and count.
  if (also_ != nullptr) {
    addTo(*also_, what, time, line, count);
  }
}

void FrameChecks::checkTiming(const Frame& frame) {
  if (frame.end < lastEnd_) {
    odd_.add("frames out of time order", frame);
  }
  // The maximum never goes back: of frames ending at 5, 3 and 4, both the second and the third
  // count as out of order.
  lastEnd_ = std::max(lastEnd_, frame.end);
  // Each wire has its own end, since frames in opposite directions may overlap.
  Nanoseconds& wireEnd = frame.toModem() ? txEnd_ : rxEnd_;
  if (frameStart(frame) + kStampRounding < wireEnd) {
    odd_.add(std::string("frames that overlap the one before on the ") +
                 (frame.toModem() ? "tx" : "rx") + " wire",
             frame);
  }
  wireEnd = frame.end;
}

void FrameChecks::checkRate(const Frame& frame, StageKind stage, LineRates& rates) {
  if (stage == StageKind::kProbe) {
    return;  // the probe and its echo change rates on purpose
  }
  if (frame.toModem()) {
    // A rate of 0 is not known yet, so there is nothing to compare with.
    if (rates.modemRate != 0 && frame.bitsPerSecond != rates.modemRate) {
      odd_.add("frames to the modem at a rate it was not using", frame);
    }
  } else {
    const std::uint32_t pcRate = rates.pcRateAt(frameStart(frame));
    if (pcRate != 0 && frame.bitsPerSecond != pcRate) {
      odd_.add("frames to the PC at a rate its line was not set to", frame);
    }
  }
}

}  // namespace kpz::trace
