// The run's line read by the trace library as the run goes: the line's
// frames and the PC's rate settings handed on as a trace lists them
// (line_feed.h) to one incremental reading (trace/timeline_builder.h), from
// which the images' progress is told as they go and, when the run has ended,
// the figures of the summary and the run's record are made. No frame is kept.
#pragma once

#include <cstdint>
#include <functional>

#include "host/record/image_progress.h"
#include "host/record/line_feed.h"
#include "host/record/run_record.h"
#include "sim/serial_line.h"
#include "trace/summary.h"
#include "trace/timeline_builder.h"

namespace kpz::host {

class LineReading final : public trace::TraceSink {
 public:
  // `loader`, `modemCode`: the images the run has to send; `now`: the line's clock.
  LineReading(ImageSize loader, ImageSize modemCode, std::function<pc::Nanoseconds()> now)
      : loader_(loader),
        modemCode_(modemCode),
        progress_(loader, modemCode),
        feed_(*this, std::move(now)) {}
  LineReading(const LineReading&) = delete;
  LineReading& operator=(const LineReading&) = delete;

  // What watches the line.
  pc::LineObserver& observer() { return feed_; }
  // Told whenever a tenth of an image has gone, and when it has stopped short.
  void setProgressListener(ImageProgressFollower::Listener listener) {
    progress_.setListener(std::move(listener));
  }

  // Reads the frames that have ended by now, which the line has not yet
  // handed on (it does as the next frame starts or a rate is set).
  void catchUp() { feed_.catchUp(); }

  void frame(const trace::Frame& frame) override {
    builder_.frame(frame);
    progress_.follow(builder_.stages(), feed_.pcFrames());
  }
  void comment(trace::Comment comment) override { builder_.comment(std::move(comment)); }

  // The run has ended at `end`: the trace library's figures of its line, into
  // `figures`, and the record made of them; the progress is told last. Ends
  // the reading's use.
  RunRecord finish(pc::Nanoseconds end, trace::Summary& figures);

  // The PC's frames the line was given, those still on the wire included.
  std::uint64_t pcFrames() const { return feed_.pcFrames(); }

 private:
  ImageSize loader_;
  ImageSize modemCode_;
  trace::TimelineBuilder builder_;
  ImageProgressFollower progress_;
  LineFeed feed_;
};

}  // namespace kpz::host
