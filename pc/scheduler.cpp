#include "pc/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kpz::pc {

Scheduler::EventId Scheduler::at(Nanoseconds time, Action action) {
  if (time < now_) {
    std::fprintf(stderr, "kpz: internal error: event scheduled %lld ns in the past\n",
                 static_cast<long long>(now_ - time));
    std::abort();
  }
  const EventId id = nextSequence_++;
  heap_.push_back(Event{time, id, std::move(action)});
  std::push_heap(heap_.begin(), heap_.end(), later);
  pending_.insert(id);
  return id;
}

bool Scheduler::cancel(EventId id) {
  if (pending_.erase(id) == 0) {
    return false;
  }
  cancelled_.insert(id);
  return true;
}

void Scheduler::dropCancelledFront() {
  while (!heap_.empty() && !cancelled_.empty() && cancelled_.erase(heap_.front().sequence) != 0) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
  }
}

Scheduler::Event Scheduler::popFront() {
  std::pop_heap(heap_.begin(), heap_.end(), later);
  Event event = std::move(heap_.back());
  heap_.pop_back();
  pending_.erase(event.sequence);
  return event;
}

std::optional<Nanoseconds> Scheduler::nextEventTime() {
  dropCancelledFront();
  if (heap_.empty()) {
    return std::nullopt;
  }
  return heap_.front().time;
}

bool Scheduler::runNext() {
  dropCancelledFront();
  if (heap_.empty()) {
    return false;
  }
  Event event = popFront();
  now_ = event.time;
  event.action();
  return true;
}

void Scheduler::runUntil(Nanoseconds time) {
  for (;;) {
    dropCancelledFront();
    if (heap_.empty() || heap_.front().time > time) {
      break;
    }
    Event event = popFront();
    now_ = event.time;
    event.action();
  }
  if (time > now_) {
    now_ = time;
  }
}

}  // namespace kpz::pc
