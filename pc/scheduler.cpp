/*
 * Keeps pending events in a binary heap of small entries, each naming the slot that holds its
 * action. Claiming a slot adds an entry; running or cancelling the event removes the entry and
 * puts the slot on the free list. The clock moves to an event's time just before its action runs.
 */
#include "pc/scheduler.h"

#include <cstdio>
#include <cstdlib>

namespace kpz::pc {

std::uint32_t Scheduler::claimSlot(Nanoseconds time) {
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
  slot.live = true;
  // A new generation for each use makes ids from the slot's earlier events stale, so cancel()
  // refuses them.
  ++slot.generation;
  heap_.emplace_back();
  siftUp(heap_.size() - 1, time, nextSequence_++, index);
  return index;
}

bool Scheduler::cancel(EventId id) {
  // The low half of an id is the slot and the high half its generation: 2'0000'0005h means slot 5,
  // generation 2.
  const auto index = static_cast<std::uint32_t>(id & 0xFFFF'FFFFu);
  const auto generation = static_cast<std::uint32_t>(id >> 32);
  if (index >= slots_.size()) {
    return false;
  }
  Slot& slot = slots_[index];
  if (!slot.live || slot.generation != generation) {
    return false;
  }
  removeAt(slot.heapIndex);
  // Destroys the captures now rather than when the slot is next used.
  slot.action = nullptr;
  release(index);
  return true;
}

void Scheduler::release(std::uint32_t slot) {
  slots_[slot].live = false;
  freeSlots_.push_back(slot);
}

// Fills the gap with the last entry; the heap must not be empty.
void Scheduler::removeAt(std::size_t index) {
  const std::size_t last = heap_.size() - 1;
  if (index != last) {
    const Entry moved = heap_[last];
    heap_.pop_back();
    // The last entry may come from another branch and be earlier than the gap's parent. With times
    // 1, 10, 2, 11, 12, 3, 4, removing 11 puts 4 under 10, so it must rise.
    if (index > 0 && before(moved, heap_[(index - 1) / 2])) {
      siftUp(index, moved.time, moved.sequence, moved.slot);
    } else {
      siftDown(index, moved.time, moved.sequence, moved.slot);
    }
  } else {
    heap_.pop_back();
  }
}

void Scheduler::runFront() {
  const Entry entry = heap_.front();
  removeAt(0);
  Slot& slot = slots_[entry.slot];
  // The action may schedule events and so move the slots: take it out first.
  Action action = std::move(slot.action);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  slot.action = nullptr;
  release(entry.slot);
  ++eventsRun_;
  // Set before the action runs, so that delays it passes to after() count from the event's own
  // time.
  now_ = entry.time;
  action();
}

std::optional<Nanoseconds> Scheduler::nextEventTime() {
  if (heap_.empty()) {
    return std::nullopt;
  }
  return heap_.front().time;
}

Nanoseconds Scheduler::nextTime() {
  return heap_.empty() ? kNever : heap_.front().time;
}

bool Scheduler::runNext() {
  if (heap_.empty()) {
    return false;
  }
  runFront();
  return true;
}

}  // namespace kpz::pc
