// The one virtual clock of the simulation and its event queue.
//
// Time is integer nanoseconds since power-on. Devices schedule actions; nothing
// else moves time. Events due at the same time run in the order they were
// scheduled (a sequence number makes that explicit). Scheduling into the past
// is a programming error and aborts the run rather than losing the event.
//
// Actions live in reusable slots and the queue holds only small entries, so a
// steady stream of events whose captures fit std::function's inline buffer
// (two pointers) allocates nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace kpz::pc {

using Nanoseconds = std::int64_t;

inline constexpr Nanoseconds kMicrosecond = 1'000;
inline constexpr Nanoseconds kMillisecond = 1'000'000;
inline constexpr Nanoseconds kSecond = 1'000'000'000;
inline constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();

class Scheduler {
 public:
  using Action = std::function<void()>;
  using EventId = std::uint64_t;

  Nanoseconds now() const { return now_; }

  // Runs action at the given time (not before now()).
  EventId at(Nanoseconds time, Action action);
  EventId after(Nanoseconds delay, Action action) { return at(now_ + delay, std::move(action)); }
  // False when the event has already run or was cancelled.
  bool cancel(EventId id);

  std::optional<Nanoseconds> nextEventTime();
  // The same as a plain time: kNever when nothing is queued.
  Nanoseconds nextTime();
  std::size_t pendingEvents() const { return pending_; }
  // How many events have run since construction.
  std::uint64_t eventsRun() const { return eventsRun_; }

  // Moves the clock to the next event and runs it; false when none is queued.
  bool runNext();
  // Runs every event due at or before time, then leaves the clock at time.
  void runUntil(Nanoseconds time) {
    while (!heap_.empty() && heap_.front().time <= time) {
      runFront();
    }
    if (time > now_) {
      now_ = time;
    }
  }

 private:
  struct Entry {
    Nanoseconds time;
    std::uint64_t sequence;
    std::uint32_t slot;
    std::uint32_t generation;
  };
  struct Slot {
    Action action;
    std::uint32_t generation = 0;
    bool live = false;
  };
  // Orders the heap so that its front is the earliest event, first scheduled first.
  static bool later(const Entry& a, const Entry& b) {
    return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
  }
  bool isLive(const Entry& entry) const {
    const Slot& slot = slots_[entry.slot];
    return slot.live && slot.generation == entry.generation;
  }
  void dropCancelledFront();
  // Pops the front entry and, unless it was cancelled, runs its action.
  void runFront();

  Nanoseconds now_ = 0;
  std::uint64_t nextSequence_ = 0;
  std::size_t pending_ = 0;
  std::uint64_t eventsRun_ = 0;
  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
};

}  // namespace kpz::pc
