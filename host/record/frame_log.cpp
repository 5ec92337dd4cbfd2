#include "host/record/frame_log.h"

#include <algorithm>

namespace kpz::host {

void FrameLog::frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                           pc::Nanoseconds end) {
  trace::Frame frame;
  frame.end = end;
  frame.bitsPerSecond = rate.bitsPerSecond();
  frame.byte = byte;
  frame.direction = from == pc::LineSide::kPc ? trace::Direction::kTx : trace::Direction::kRx;
  frames_.push_back(frame);
}

trace::TraceFile FrameLog::trace() const {
  // The line tells of a frame as it starts; a trace lists it when it ends.
  trace::TraceFile file;
  file.frames = frames_;
  std::stable_sort(file.frames.begin(), file.frames.end(),
                   [](const trace::Frame& a, const trace::Frame& b) { return a.end < b.end; });
  for (std::size_t i = 0; i < file.frames.size(); ++i) {
    file.frames[i].line = static_cast<std::uint32_t>(i + 1);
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
