// The one virtual clock of the simulation and its event queue.
//
// Time is integer nanoseconds since power-on. Devices schedule actions; nothing
// else moves time. Events due at the same time run in the order they were
// scheduled (a sequence number makes that explicit). Scheduling into the past
// is a programming error and aborts the run rather than losing the event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kpz::pc {

using Nanoseconds = std::int64_t;

inline constexpr Nanoseconds kMicrosecond = 1'000;
inline constexpr Nanoseconds kMillisecond = 1'000'000;
inline constexpr Nanoseconds kSecond = 1'000'000'000;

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
  std::size_t pendingEvents() const { return heap_.size() - cancelled_.size(); }

  // Moves the clock to the next event and runs it; false when none is queued.
  bool runNext();
  // Runs every event due at or before time, then leaves the clock at time.
  void runUntil(Nanoseconds time);

 private:
  struct Event {
    Nanoseconds time;
    EventId sequence;  // also the event's id
    Action action;
  };
  // Orders the heap so that its front is the earliest event, first scheduled first.
  static bool later(const Event& a, const Event& b) {
    return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
  }
  void dropCancelledFront();
  Event popFront();

  Nanoseconds now_ = 0;
  EventId nextSequence_ = 0;
  std::vector<Event> heap_;
  std::unordered_set<EventId> pending_;    // ids still queued and not cancelled
  std::unordered_set<EventId> cancelled_;  // ids still in the heap but cancelled
};

}  // namespace kpz::pc
