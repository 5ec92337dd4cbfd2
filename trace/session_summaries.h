// The summaries of a trace's sessions as the trace is read, each session
// worked out frame by frame as its frames come and let go when it ends:
// memory stays what one session's stages and figures take. The sessions are
// those SessionSplitter tells (trace_reader.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "trace/summary.h"
#include "trace/timeline_builder.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

class SessionSummaries : public TraceSink {
 public:
  // Takes a session's number, from 0, and its summary.
  using Done = std::function<void(std::size_t, Summary&&)>;
  // `source` names each summary.
  SessionSummaries(std::string source, Done done);

  void frame(const Frame& frame) override { current_->frame(frame); }
  void comment(Comment comment) override;
  // The trace ended: hands on its last session.
  void finish();
  std::size_t sessions() const { return sessions_; }

 private:
  void endSession();

  std::string source_;
  Done done_;
  std::unique_ptr<TimelineBuilder> current_;
  std::size_t sessions_ = 0;  // handed on so far
};

}  // namespace kpz::trace
