#include "host/record/line_reading.h"

namespace kpz::host {

RunRecord LineReading::finish(pc::Nanoseconds end, trace::Summary& figures) {
  feed_.finish(end);
  figures = builder_.finishSummary("kpz");
  return recordOf(figures.timeline, loader_, modemCode_, end);
}

}  // namespace kpz::host
