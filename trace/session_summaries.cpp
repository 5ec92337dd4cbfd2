/*
 * Feeds one builder per session and, when the next session opens or the trace ends, hands its
 * summary to the callback.
 */
#include "trace/session_summaries.h"

#include <utility>

namespace kpz::trace {

SessionSummaries::SessionSummaries(std::string source, Done done)
    : source_(std::move(source)),
      done_(std::move(done)),
      current_(std::make_unique<TimelineBuilder>()) {}

void SessionSummaries::comment(Comment comment) {
  const bool empty = current_->txFrames() + current_->rxFrames() == 0 && current_->comments() == 0;
  // An opening comment before anything else starts session 0 rather than ending an empty one.
  if (opensSession(comment) && !(sessions_ == 0 && empty)) {
    endSession();
  }
  current_->comment(std::move(comment));
}

void SessionSummaries::finish() {
  endSession();
}

void SessionSummaries::endSession() {
  done_(sessions_++, current_->finishSummary(source_));
  current_ = std::make_unique<TimelineBuilder>();
}

}  // namespace kpz::trace
