// The frames and comments of one session of a trace handed on to a sink as
// they are read, those of the other sessions let go: a reader that needs one
// session and keeps no frame reads it in memory that does not grow with the
// trace. The sessions are those SessionSplitter tells (trace_reader.h).
#pragma once

#include <cstddef>

#include "trace/trace_reader.h"

namespace kpz::trace {

class OneSession : public TraceSink {
 public:
  // `wanted`: the session's number, from 0.
  OneSession(std::size_t wanted, TraceSink& sink) : wanted_(wanted), sink_(sink) {}

  void frame(const Frame& frame) override;
  void comment(Comment comment) override;
  // The trace ended; sessions() then counts them all.
  void finish() { ++sessions_; }
  std::size_t sessions() const { return sessions_; }

 private:
  std::size_t wanted_;
  TraceSink& sink_;
  std::size_t sessions_ = 0;  // ended so far
  bool read_ = false;         // a frame or comment has been read
};

}  // namespace kpz::trace
