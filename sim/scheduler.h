// The one virtual clock of the simulation and its event queue.
//
// Time is integer nanoseconds since power-on. Devices schedule actions; nothing
// else moves time. Events due at the same time run in the order they were
// scheduled (a sequence number makes that explicit). Scheduling into the past
// is a programming error and aborts the run rather than losing the event.
//
// Actions live in reusable slots and the queue holds only small entries, so a
// steady stream of events whose captures fit std::function's inline buffer
// (two pointers) allocates nothing, and cancelling an event removes it at once.
// A device that keeps re-arming one event of a kind (a frame's end, a timeout)
// holds a Scheduler::Timer instead: its action is built once, and arming it
// only moves a queue entry. A timer moved later (a timeout pushed back by every
// byte) is not even moved at once: its entry stays where it was, a bound on
// when it runs, and takes its place when it reaches the front of the queue.
// One timer at a time may hold a slot of its own beside the queue (the end of
// the frame on the wire, armed once for nearly every event): arming it sets a
// time and a sequence number, and the next event is the earlier of it and the
// queue's front, in the same order as if it had been queued.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "wire/time.h"

namespace kpz::pc {

// The simulation's time is the line's (wire/time.h).
using wire::kMicrosecond;
using wire::kMillisecond;
using wire::kSecond;
using wire::Nanoseconds;
inline constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();

class Scheduler {
 public:
  using Action = std::function<void()>;
  using EventId = std::uint64_t;
  class Timer;

  Scheduler() { queue_.reserve(kQueueReserve); }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  Nanoseconds now() const { return now_; }

  // Runs action (anything an Action can hold) at the given time, not before now().
  template <typename F>
  EventId at(Nanoseconds time, F&& action) {
    const std::uint32_t index = claimSlot(time);
    // The action is built straight in its slot: the slot's own is empty.
    Action* place = &slots_[index].action;
    place->~Action();
    try {
      ::new (static_cast<void*>(place)) Action(std::forward<F>(action));
    } catch (...) {
      ::new (static_cast<void*>(place)) Action();
      cancel(idOf(index));
      throw;
    }
    return idOf(index);
  }
  template <typename F>
  EventId after(Nanoseconds delay, F&& action) {
    return at(now_ + delay, std::forward<F>(action));
  }
  // False when the event has already run or was cancelled.
  bool cancel(EventId id);

  std::optional<Nanoseconds> nextEventTime();
  // The same as a plain time: kNever when nothing is queued.
  Nanoseconds nextTime();
  std::size_t pendingEvents() const { return queue_.size() + (ownTimer_ != nullptr ? 1 : 0); }
  // How many events have run since construction.
  std::uint64_t eventsRun() const { return eventsRun_; }

  // Moves the clock to the next event and runs it; false when none is queued.
  bool runNext();
  // The same as runUntil(time) when no event is due by then, and true; false,
  // with nothing done, when one is.
  bool passUntil(Nanoseconds time) {
    if (due_ <= time) {
      return false;
    }
    if (time > now_) {
      now_ = time;
    }
    return true;
  }
  // Runs every event due at or before time, then leaves the clock at time.
  void runUntil(Nanoseconds time) {
    for (;;) {
      if (!queue_.empty() && queue_.back().time <= time) {
        if (slots_[queue_.back().slot].moved) {
          settleFront();
        } else if (ownRunsBefore(queue_.back())) {
          runOwn();
        } else {
          runFront();
        }
      } else if (ownTime_ <= time) {
        runOwn();
      } else {
        break;
      }
    }
    if (time > now_) {
      now_ = time;
    }
  }

 private:
  // The queue holds small entries sorted from the last to run to the next, so
  // that taking the next is taking the last element. It is short (each device
  // has an event or two pending) and new events mostly come soon, near its
  // end, so that keeping it sorted moves few entries. Each slot knows where its
  // entry sits, so that a cancelled event leaves the queue at once. A timer
  // moved later keeps its old time and sequence number in the queue, which
  // are then earlier than its own.
  static constexpr std::size_t kQueueReserve = 32;  // entries: more than a run keeps queued
  struct Entry {
    Nanoseconds time;
    std::uint64_t sequence;
    std::uint32_t slot;
  };
  struct Slot {
    Action action;
    Timer* timer = nullptr;  // the timer that owns this slot, whose action runs
    std::uint32_t generation = 0;
    std::uint32_t position = 0;  // of its entry in the queue
    // Queued, or holding an action not run yet. A timer in the slot of its
    // own is not queued: ownTimer_ says it is armed.
    bool live = false;
    // A timer moved later: when and in what order it really runs.
    bool moved = false;
    Nanoseconds movedTime = 0;
    std::uint64_t movedSequence = 0;
  };
  // True when a runs before b: earlier, or as early and scheduled first.
  static bool before(const Entry& a, const Entry& b) {
    return a.time != b.time ? a.time < b.time : a.sequence < b.sequence;
  }
  // True when the timer in the slot of its own runs before the queue's entry
  // (a settled one); false when there is no such timer.
  bool ownRunsBefore(const Entry& entry) const {
    return ownTimer_ != nullptr &&
           (ownTime_ != entry.time ? ownTime_ < entry.time : ownSequence_ < entry.sequence);
  }
  // Takes a free slot for an event at time and queues it; aborts for the past.
  std::uint32_t claimSlot(Nanoseconds time);
  // Takes a free slot without queueing it.
  std::uint32_t takeSlot();
  static void checkNotPast(Nanoseconds time, Nanoseconds now) {
    if (time < now) [[unlikely]] {
      pastEvent(time, now);
    }
  }
  [[noreturn]] static void pastEvent(Nanoseconds time, Nanoseconds now);
  // Queues the timer's slot at time, or moves it there with a new sequence number.
  void arm(std::uint32_t slot, Nanoseconds time) {
    Slot& s = slots_[slot];
    if (s.live && time >= queue_[s.position].time && time >= now_) [[likely]] {
      // Later than its entry (the new sequence number is the highest yet): the
      // entry stays as a bound and moves when it reaches the front. A timeout
      // pushed back by every byte takes this way, so it stays inline.
      s.moved = true;
      s.movedTime = time;
      s.movedSequence = nextSequence_++;
      return;
    }
    armQueued(slot, time);
  }
  // The rest of arm(): a timer not queued yet, or moved earlier.
  void armQueued(std::uint32_t slot, Nanoseconds time);
  // The same for a timer that may hold the slot of its own: it takes it when
  // it is free, and keeps it while armed.
  void armOwn(Timer& timer, Nanoseconds time);
  // armOwn() when the timer takes the slot of its own at once; false, with
  // nothing done, otherwise.
  bool takeOwn(Timer& timer, Nanoseconds time);
  void rearmOwn(Timer& timer, Nanoseconds time);
  // Runs the timer in the slot of its own.
  void runOwn();
  // runOwn()'s body, inlined in runNext(), through which fast mode runs nearly
  // every event.
  void runOwnInline();
  // Takes the slot's entry out of the queue; false when it was not queued.
  bool disarm(std::uint32_t slot);
  EventId idOf(std::uint32_t index) const {
    return (static_cast<EventId>(slots_[index].generation) << 32) | index;
  }
  void place(std::size_t index, const Entry& entry) {
    queue_[index] = entry;
    slots_[entry.slot].position = static_cast<std::uint32_t>(index);
  }
  // Queues an entry where it belongs: the entries that run before it move up
  // one. Its fields come as values rather than as an entry just written to
  // memory, which the processor would have to read back whole.
  void insert(Nanoseconds time, std::uint64_t sequence, std::uint32_t slot) {
    std::size_t index = queue_.size();
    queue_.emplace_back();
    while (index > 0) {
      const Entry& below = queue_[index - 1];
      if (below.time > time || (below.time == time && below.sequence > sequence)) {
        break;  // runs after the new one
      }
      place(index, below);
      --index;
    }
    Entry& entry = queue_[index];
    entry.time = time;
    entry.sequence = sequence;
    entry.slot = slot;
    slots_[slot].position = static_cast<std::uint32_t>(index);
    updateDue();
  }
  // Takes the entry at index out: the entries that run before it move down one.
  void removeAt(std::size_t index) {
    const std::size_t last = queue_.size() - 1;
    for (; index < last; ++index) {
      place(index, queue_[index + 1]);
    }
    queue_.pop_back();
    updateDue();
  }
  // Works out due_ again after the queue's front or the slot of its own changed.
  void updateDue() {
    const Nanoseconds front = queue_.empty() ? kNever : queue_.back().time;
    due_ = front < ownTime_ ? front : ownTime_;
  }
  // Puts the next entry, a timer moved later, where it belongs.
  void settleFront();
  // Settles the next entry until it is an event that runs at its entry's time.
  void settle() {
    while (!queue_.empty() && slots_[queue_.back().slot].moved) {
      settleFront();
    }
  }
  void release(std::uint32_t slot);
  // Takes the next entry out of the queue and runs its action.
  void runFront();

  Nanoseconds now_ = 0;
  std::uint64_t nextSequence_ = 0;
  std::uint64_t eventsRun_ = 0;
  std::vector<Entry> queue_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  // The timer in the slot of its own, or nullptr (its time then kNever).
  Timer* ownTimer_ = nullptr;
  Nanoseconds ownTime_ = kNever;
  std::uint64_t ownSequence_ = 0;
  // The earlier of the queue's front and the slot of its own (kNever when
  // both are empty): nothing runs before it, so that letting time pass up to
  // a moment before it is one comparison.
  Nanoseconds due_ = kNever;
};

// One event with a fixed action that can be armed, moved and cancelled any
// number of times without building the action again. Arming a timer that is
// already armed moves it exactly as cancelling it and scheduling it anew would:
// it then runs after every event queued before for the same time. The
// scheduler must outlive its timers; a timer cancels itself when destroyed.
class Scheduler::Timer {
 public:
  // A timer that may hold the scheduler's slot of its own, for one armed for
  // nearly every event. It runs exactly when and in the order it would from
  // the queue.
  struct OwnSlot {};

  template <typename F>
  Timer(Scheduler& scheduler, F&& action)
      : scheduler_(scheduler), action_(std::forward<F>(action)), slot_(scheduler.takeSlot()) {
    scheduler_.slots_[slot_].timer = this;
  }
  template <typename F>
  Timer(Scheduler& scheduler, F&& action, OwnSlot) : Timer(scheduler, std::forward<F>(action)) {
    mayOwn_ = true;
    run_ = &Timer::runAction;
    context_ = this;
  }
  // The same with a plain function and what to call it with, which the slot of
  // its own calls directly, without an Action between.
  Timer(Scheduler& scheduler, void (*run)(void*), void* context, OwnSlot)
      : Timer(scheduler, [run, context] { run(context); }) {
    mayOwn_ = true;
    run_ = run;
    context_ = context;
  }
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Runs the action at time (not before now()), in place of any time set before.
  [[gnu::always_inline]] void at(Nanoseconds time) {
    if (mayOwn_) {
      scheduler_.armOwn(*this, time);
    } else {
      scheduler_.arm(slot_, time);
    }
  }
  [[gnu::always_inline]] void after(Nanoseconds delay) { at(scheduler_.now_ + delay); }
  // For a timer made with OwnSlot: at(time) when that takes the slot of its
  // own at once (the slot free, the timer not queued, time not past), and
  // true; false, with nothing done, when at() has more to do. Nothing is kept
  // across a call, for callers that have nothing else to call.
  [[gnu::always_inline]] bool atInOwnSlot(Nanoseconds time) {
    return scheduler_.takeOwn(*this, time);
  }
  // False when the timer was not armed.
  bool cancel() { return scheduler_.disarm(slot_); }
  bool pending() const { return scheduler_.ownTimer_ == this || scheduler_.slots_[slot_].live; }

 private:
  friend class Scheduler;
  static void runAction(void* timer) { static_cast<Timer*>(timer)->action_(); }
  Scheduler& scheduler_;
  Action action_;
  // What the slot of its own calls: run_(context_), the action itself.
  void (*run_)(void*) = nullptr;
  void* context_ = nullptr;
  std::uint32_t slot_;
  bool mayOwn_ = false;
};

[[gnu::always_inline]] inline bool Scheduler::takeOwn(Timer& timer, Nanoseconds time) {
  if (ownTimer_ != nullptr || slots_[timer.slot_].live || time < now_) [[unlikely]] {
    return false;
  }
  ownTimer_ = &timer;
  ownTime_ = time;
  ownSequence_ = nextSequence_++;
  if (time < due_) {
    due_ = time;
  }
  return true;
}

[[gnu::always_inline]] inline void Scheduler::armOwn(Timer& timer, Nanoseconds time) {
  if (!takeOwn(timer, time)) [[unlikely]] {
    rearmOwn(timer, time);  // which aborts for the past
  }
}

}  // namespace kpz::pc
