/*
 * Runs events in order of time and then sequence number, moving the clock to each one's time. The
 * queue is sorted with the next event at its back, and its entries name slots that hold the
 * actions; one timer at a time may wait outside it. Both ways of running an event take it out and
 * bring due_ up to date before calling its action, so the action is free to schedule, arm or
 * cancel.
 */
#include "sim/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kpz::pc {

void Scheduler::pastEvent(Nanoseconds time, Nanoseconds now) {
  std::fprintf(stderr, "kpz: internal error: event scheduled %lld ns in the past\n",
               static_cast<long long>(now - time));
  std::abort();
}

std::uint32_t Scheduler::takeSlot() {
  std::uint32_t index;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  // An id carries the generation, so ids from an earlier use of this slot stop matching here.
  ++slots_[index].generation;
  return index;
}

std::uint32_t Scheduler::claimSlot(Nanoseconds time) {
  checkNotPast(time, now_);
  const std::uint32_t index = takeSlot();
  slots_[index].live = true;
  insert(time, nextSequence_++, index);
  return index;
}

void Scheduler::armQueued(std::uint32_t slot, Nanoseconds time) {
  checkNotPast(time, now_);
  Slot& s = slots_[slot];
  const std::uint64_t sequence = nextSequence_++;
  if (!s.live) {
    s.live = true;
    insert(time, sequence, slot);
    return;
  }
  const std::size_t index = s.position;
  if (time >= queue_[index].time) {
    s.moved = true;
    s.movedTime = time;
    s.movedSequence = sequence;
    return;
  }
  // Only an earlier time gets here. With an entry at 100 moved to 500 and now armed for 80, a flag
  // left set would send it back to 500 on reaching the front.
  s.moved = false;
  removeAt(index);
  insert(time, sequence, slot);
}

void Scheduler::rearmOwn(Timer& timer, Nanoseconds time) {
  if (ownTimer_ == &timer) {
    checkNotPast(time, now_);
    ownTime_ = time;
    // The new number puts the timer behind events already queued for the same time.
    ownSequence_ = nextSequence_++;
    updateDue();
    return;
  }
  arm(timer.slot_, time);  // queued as any other, until it has run
}

void Scheduler::runOwn() {
  runOwnInline();
}

[[gnu::always_inline]] inline void Scheduler::runOwnInline() {
  Timer* timer = ownTimer_;
  ownTimer_ = nullptr;
  const Nanoseconds time = ownTime_;
  ownTime_ = kNever;
  due_ = queue_.empty() ? kNever : queue_.back().time;
  ++eventsRun_;
  now_ = time;
  timer->run_(timer->context_);
}

void Scheduler::settleFront() {
  const std::uint32_t slot = queue_.back().slot;
  Slot& s = slots_[slot];
  // Cleared first, or settle() would move the same entry again. An entry at 100 moved to 250 goes
  // behind one at 180, which is then next.
  s.moved = false;
  queue_.pop_back();
  insert(s.movedTime, s.movedSequence, slot);
}

bool Scheduler::disarm(std::uint32_t slot) {
  Slot& s = slots_[slot];
  // Checked before live: this timer has no queue entry, so its position means nothing.
  if (ownTimer_ != nullptr && ownTimer_ == s.timer) {
    ownTimer_ = nullptr;
    ownTime_ = kNever;
    updateDue();
    return true;
  }
  if (!s.live) {
    return false;
  }
  removeAt(s.position);
  s.live = false;
  s.moved = false;
  return true;
}

Scheduler::Timer::~Timer() {
  scheduler_.disarm(slot_);
  Slot& slot = scheduler_.slots_[slot_];
  slot.timer = nullptr;
  scheduler_.freeSlots_.push_back(slot_);
}

bool Scheduler::cancel(EventId id) {
  // Slot 3 in generation 2 has the id 0x200000003.
  const auto index = static_cast<std::uint32_t>(id & 0xFFFF'FFFFu);
  const auto generation = static_cast<std::uint32_t>(id >> 32);
  if (index >= slots_.size()) {
    return false;
  }
  Slot& slot = slots_[index];
  if (!slot.live || slot.generation != generation || slot.timer != nullptr) {
    return false;
  }
  removeAt(slot.position);
  slot.action = nullptr;
  release(index);
  return true;
}

void Scheduler::release(std::uint32_t slot) {
  slots_[slot].live = false;
  freeSlots_.push_back(slot);
}

void Scheduler::runFront() {
  const Entry entry = queue_.back();
  queue_.pop_back();
  updateDue();
  Slot& slot = slots_[entry.slot];
  if (Timer* timer = slot.timer) {
    // The timer keeps its slot and its action, which lives in the timer itself.
    slot.live = false;
    ++eventsRun_;
    now_ = entry.time;
    timer->action_();
    return;
  }
  // The action may schedule events and so move the slots: take it out first.
  Action action = std::move(slot.action);
  slot.action = nullptr;
  // Freed before the action runs, so an action that cancels its own id gets false.
  release(entry.slot);
  ++eventsRun_;
  now_ = entry.time;
  action();
}

std::optional<Nanoseconds> Scheduler::nextEventTime() {
  settle();
  if (queue_.empty() && ownTimer_ == nullptr) {
    return std::nullopt;
  }
  return nextTime();
}

Nanoseconds Scheduler::nextTime() {
  settle();
  // ownTime_ is kNever while no timer holds that place, so the minimum needs no extra test.
  return queue_.empty() ? ownTime_ : std::min(queue_.back().time, ownTime_);
}

bool Scheduler::runNext() {
  // Every queued event runs at or after the time of the queue's first entry,
  // a timer moved later included: a timer in the slot of its own due before
  // that runs first, with no settling.
  if (ownTimer_ != nullptr && (queue_.empty() || ownTime_ < queue_.back().time)) [[likely]] {
    runOwnInline();
    return true;
  }
  // Equal times come here too, since the front may be a moved timer whose real turn is later.
  settle();
  if (queue_.empty() || ownRunsBefore(queue_.back())) {
    if (ownTimer_ == nullptr) {
      return false;
    }
    runOwnInline();
    return true;
  }
  runFront();
  return true;
}

}  // namespace kpz::pc
