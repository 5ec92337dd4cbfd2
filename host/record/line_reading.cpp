#include "host/record/line_reading.h"

namespace kpz::host {

RunRecord LineReading::finish(pc::Nanoseconds end, trace::Summary& figures) {
  feed_.finish(end);
  figures = builder_.finishSummary("kpz");
  // The frames held back until now may have ended a stream.
  progress_.follow(figures.timeline.stages, std::nullopt);
  progress_.finish();
  progress_.setListener(nullptr);
  return recordOf(figures.timeline, loader_, modemCode_, end);
}

}  // namespace kpz::host
