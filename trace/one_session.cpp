#include "trace/one_session.h"

#include <utility>

namespace kpz::trace {

void OneSession::frame(const Frame& frame) {
  read_ = true;
  if (sessions_ == wanted_) {
    sink_.frame(frame);
  }
}

void OneSession::comment(Comment comment) {
  // The first session's opening comment opens no second one.
  if (opensSession(comment) && !(sessions_ == 0 && !read_)) {
    ++sessions_;
  }
  read_ = true;
  if (sessions_ == wanted_) {
    sink_.comment(std::move(comment));
  }
}

}  // namespace kpz::trace
