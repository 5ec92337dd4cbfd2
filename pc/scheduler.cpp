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
  std::uint32_t index;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.action = std::move(action);
  slot.live = true;
  ++slot.generation;
  heap_.push_back(Entry{time, nextSequence_++, index, slot.generation});
  std::push_heap(heap_.begin(), heap_.end(), later);
  ++pending_;
  return (static_cast<EventId>(slot.generation) << 32) | index;
}

bool Scheduler::cancel(EventId id) {
  const auto index = static_cast<std::uint32_t>(id & 0xFFFF'FFFFu);
  const auto generation = static_cast<std::uint32_t>(id >> 32);
  if (index >= slots_.size()) {
    return false;
  }
  Slot& slot = slots_[index];
  if (!slot.live || slot.generation != generation) {
    return false;
  }
  // The queue entry stays behind; a later generation in the slot marks it stale.
  slot.live = false;
  slot.action = nullptr;
  freeSlots_.push_back(index);
  --pending_;
  return true;
}

void Scheduler::dropCancelledFront() {
  while (!heap_.empty() && !isLive(heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
  }
}

void Scheduler::runFront() {
  const Entry entry = heap_.front();
  std::pop_heap(heap_.begin(), heap_.end(), later);
  heap_.pop_back();
  if (!isLive(entry)) {
    return;
  }
  Slot& slot = slots_[entry.slot];
  // The action may schedule events and so move the slots: take it out first.
  Action action = std::move(slot.action);
  slot.action = nullptr;
  slot.live = false;
  freeSlots_.push_back(entry.slot);
  --pending_;
  ++eventsRun_;
  now_ = entry.time;
  action();
}

std::optional<Nanoseconds> Scheduler::nextEventTime() {
  dropCancelledFront();
  if (heap_.empty()) {
    return std::nullopt;
  }
  return heap_.front().time;
}

Nanoseconds Scheduler::nextTime() {
  dropCancelledFront();
  return heap_.empty() ? kNever : heap_.front().time;
}

bool Scheduler::runNext() {
  dropCancelledFront();
  if (heap_.empty()) {
    return false;
  }
  runFront();
  return true;
}

}  // namespace kpz::pc
