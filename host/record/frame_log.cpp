/*
 * Gathers frames and the PC's rate settings in the order the line tells them, and builds a trace
 * from copies when asked, so the log itself stays unchanged. The trace is put in order of end
 * time, cut at the run's end and numbered, and only then are the comments placed among its frames.
 * LineObservers passes each call on in the order observers were added; it keeps bare pointers, so
 * they must outlive its use.
 */
#include "host/record/frame_log.h"

#include <algorithm>
#include <string>

namespace kpz::host {

void FrameLog::frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                           pc::Nanoseconds end) {
  trace::Frame frame;
  frame.end = end;
  frame.bitsPerSecond = rate.bitsPerSecond();
  frame.byte = byte;
  frame.direction = from == pc::LineSide::kPc ? trace::Direction::kTx : trace::Direction::kRx;
  frames_.push_back(frame);
  pcFrames_ += from == pc::LineSide::kPc ? 1 : 0;
}

void FrameLog::settingsChanged(pc::LineSide side, pc::LineRate rate, pc::LineFormat /*format*/) {
  if (side != pc::LineSide::kPc) {
    return;
  }
  // As the machine's UART writes it into a trace.
  trace::Comment comment;
  comment.text = "UART divisor " + std::to_string(rate.divisor) + ", " +
                 std::to_string(rate.bitsPerSecond()) + " bps";
  comment.time = now_();
  rates_.push_back(std::move(comment));
}

trace::TraceFile FrameLog::trace(pc::Nanoseconds end) const {
  // The line tells of a frame as it starts; a trace lists it when it ends.
  trace::TraceFile file;
  file.frames = frames_;
  // Frames that end at the same moment keep the order they were told in. The cut below relies on
  // this sort, as it drops everything from the first late frame on.
  std::stable_sort(file.frames.begin(), file.frames.end(),
                   [](const trace::Frame& a, const trace::Frame& b) { return a.end < b.end; });
  file.frames.erase(std::find_if(file.frames.begin(), file.frames.end(),
                                 [end](const trace::Frame& frame) { return frame.end > end; }),
                    file.frames.end());
  for (std::size_t i = 0; i < file.frames.size(); ++i) {
    // Numbered from 1 after the cut, one line to a frame; comments take no number.
    file.frames[i].line = static_cast<std::uint32_t>(i + 1);
  }
  // A comment comes before the first frame that ended after it.
  file.comments = rates_;
  for (trace::Comment& comment : file.comments) {
    // With frames ending at 10, 20 and 30, a setting at 20 gets index 2, the frame ending at 30;
    // one after them all gets the number of frames.
    comment.nextFrame = static_cast<std::size_t>(
        std::upper_bound(
            file.frames.begin(), file.frames.end(), *comment.time,
            [](pc::Nanoseconds time, const trace::Frame& frame) { return time < frame.end; }) -
        file.frames.begin());
  }
  return file;
}

void LineObservers::frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                                pc::Nanoseconds end) {
  for (pc::LineObserver* observer : observers_) {
    observer->frameOnWire(from, byte, rate, end);
  }
}

void LineObservers::settingsChanged(pc::LineSide side, pc::LineRate rate, pc::LineFormat format) {
  for (pc::LineObserver* observer : observers_) {
    observer->settingsChanged(side, rate, format);
  }
}

}  // namespace kpz::host
