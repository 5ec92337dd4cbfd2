#include "sim/scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kpz::pc {
namespace {

TEST(Scheduler, RunsByTimeThenByOrderOfScheduling) {
  Scheduler scheduler;
  std::string order;
  scheduler.at(20, [&] { order += 'c'; });
  scheduler.at(10, [&] { order += 'a'; });
  scheduler.at(20, [&] { order += 'd'; });
  scheduler.at(10, [&] {
    order += 'b';
    // Scheduled for now from inside an event: runs after those already due now.
    scheduler.after(0, [&] { order += 'x'; });
  });
  scheduler.runUntil(15);
  EXPECT_EQ(order, "abx");
  EXPECT_EQ(scheduler.now(), 15);
  while (scheduler.runNext()) {
  }
  EXPECT_EQ(order, "abxcd");
  EXPECT_EQ(scheduler.now(), 20);
  EXPECT_EQ(scheduler.eventsRun(), 5u);
}

TEST(Scheduler, CancelTakesAnEventOutOnce) {
  Scheduler scheduler;
  int runs = 0;
  const auto first = scheduler.at(5, [&] { ++runs; });
  const auto second = scheduler.at(5, [&] { runs += 10; });
  EXPECT_EQ(scheduler.pendingEvents(), 2u);
  EXPECT_TRUE(scheduler.cancel(first));
  EXPECT_FALSE(scheduler.cancel(first));
  EXPECT_EQ(scheduler.pendingEvents(), 1u);
  // The freed slot is reused; the old id must not cancel the new event.
  const auto third = scheduler.at(7, [&] { runs += 100; });
  EXPECT_FALSE(scheduler.cancel(first));
  EXPECT_EQ(scheduler.nextEventTime(), 5);
  scheduler.runUntil(10);
  EXPECT_EQ(runs, 110);
  EXPECT_FALSE(scheduler.cancel(second));
  EXPECT_FALSE(scheduler.cancel(third));
  EXPECT_EQ(scheduler.pendingEvents(), 0u);
  EXPECT_EQ(scheduler.nextEventTime(), std::nullopt);
  EXPECT_EQ(scheduler.nextTime(), kNever);
}

TEST(Scheduler, CancelledFrontDoesNotHideTheNextEvent) {
  Scheduler scheduler;
  const auto early = scheduler.at(1, [] {});
  scheduler.at(9, [] {});
  scheduler.cancel(early);
  EXPECT_EQ(scheduler.nextTime(), 9);
  EXPECT_TRUE(scheduler.runNext());
  EXPECT_EQ(scheduler.now(), 9);
  EXPECT_FALSE(scheduler.runNext());
}

// A timer moved to a new time runs where a freshly scheduled event would: after
// the events already queued for that time, before those queued later.
TEST(SchedulerTimer, MovesAsCancelAndRescheduleWould) {
  Scheduler scheduler;
  std::string order;
  Scheduler::Timer timer(scheduler, [&] { order += 't'; });
  timer.at(50);
  scheduler.at(30, [&] { order += 'a'; });
  EXPECT_TRUE(timer.pending());
  timer.at(30);  // earlier than where it was, after 'a'
  scheduler.at(30, [&] { order += 'b'; });
  scheduler.at(40, [&] { order += 'c'; });
  scheduler.runUntil(30);
  EXPECT_EQ(order, "atb");
  EXPECT_FALSE(timer.pending());

  timer.at(40);  // after 'c', queued before it
  scheduler.at(40, [&] { order += 'd'; });
  timer.at(40);  // moved behind 'd'
  scheduler.runUntil(40);
  EXPECT_EQ(order, "atbcdt");
  EXPECT_EQ(scheduler.eventsRun(), 6u);

  // Moved later and later: nothing runs at the times it has left.
  timer.at(50);
  scheduler.at(60, [&] { order += 'e'; });
  timer.at(70);
  timer.at(90);
  EXPECT_EQ(scheduler.nextTime(), 60);
  scheduler.runUntil(80);
  EXPECT_EQ(order, "atbcdte");
  timer.at(85);  // earlier again
  EXPECT_EQ(scheduler.nextEventTime(), 85);
  EXPECT_TRUE(scheduler.runNext());
  EXPECT_EQ(order, "atbcdtet");
  EXPECT_EQ(scheduler.now(), 85);
  EXPECT_EQ(scheduler.pendingEvents(), 0u);
}

TEST(SchedulerTimer, CancelsAndRearmsFromItsOwnAction) {
  Scheduler scheduler;
  int runs = 0;
  Scheduler::Timer timer(scheduler, [&] {});
  EXPECT_FALSE(timer.cancel());
  Scheduler::Timer ticking(scheduler, [&] {
    if (++runs < 3) {
      ticking.after(10);
    }
  });
  ticking.after(10);
  timer.at(15);
  EXPECT_TRUE(timer.cancel());
  EXPECT_FALSE(timer.pending());
  while (scheduler.runNext()) {
  }
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(scheduler.now(), 30);
  EXPECT_EQ(scheduler.eventsRun(), 3u);

  // A timer destroyed while armed leaves the queue, and its slot serves again.
  {
    Scheduler::Timer gone(scheduler, [&] { runs += 100; });
    gone.after(5);
    EXPECT_EQ(scheduler.pendingEvents(), 1u);
  }
  EXPECT_EQ(scheduler.pendingEvents(), 0u);
  scheduler.after(5, [&] { runs += 10; });
  EXPECT_TRUE(scheduler.runNext());
  EXPECT_EQ(runs, 13);
}

// Timers that may hold the slot of their own run exactly where queued ones
// would: the same script run with plain timers and with them, made with an
// action or with a plain function, gives the same order, times and counts.
enum class TimerKind { kQueued, kOwnSlot, kOwnSlotFunction };

struct Named {
  std::string* order;
  Scheduler* scheduler;
  char name;
  void operator()() const {
    *order += name;
    *order += std::to_string(scheduler->now());
    *order += ' ';
  }
};

std::string runScript(TimerKind kind) {
  Scheduler scheduler;
  std::string order;
  std::vector<std::unique_ptr<Named>> names;
  auto make = [&](char name) {
    const Named action{&order, &scheduler, name};
    switch (kind) {
      case TimerKind::kQueued:
        break;
      case TimerKind::kOwnSlot:
        return std::make_unique<Scheduler::Timer>(scheduler, action, Scheduler::Timer::OwnSlot{});
      case TimerKind::kOwnSlotFunction:
        names.push_back(std::make_unique<Named>(action));
        return std::make_unique<Scheduler::Timer>(
            scheduler, [](void* named) { (*static_cast<Named*>(named))(); }, names.back().get(),
            Scheduler::Timer::OwnSlot{});
    }
    return std::make_unique<Scheduler::Timer>(scheduler, action);
  };
  auto first = make('f');
  auto second = make('s');  // queued while the first holds the slot
  first->at(10);
  scheduler.at(10, [&] { order += "q10 "; });
  second->at(10);
  scheduler.at(5, [&] {
    order += "e5 ";
    first->at(10);  // moved behind everything due at 10
  });
  scheduler.runUntil(10);
  first->at(20);
  scheduler.at(20, [&] { order += "q20 "; });
  first->at(15);  // earlier again, before the event at 20
  second->at(20);
  second->cancel();
  EXPECT_EQ(scheduler.pendingEvents(), 2u);
  EXPECT_FALSE(scheduler.passUntil(15));
  EXPECT_EQ(scheduler.nextTime(), 15);
  EXPECT_TRUE(scheduler.runNext());
  {
    auto gone = make('g');  // destroyed while armed: never runs
    gone->at(20);
  }
  first->after(5);
  EXPECT_TRUE(scheduler.passUntil(19));
  while (scheduler.runNext()) {
  }
  order += std::to_string(scheduler.eventsRun());
  return order;
}

TEST(SchedulerTimer, TheSlotOfItsOwnKeepsTheQueuesOrder) {
  const std::string queued = runScript(TimerKind::kQueued);
  EXPECT_EQ(queued, "e5 q10 s10 f10 f15 q20 f20 7");
  EXPECT_EQ(runScript(TimerKind::kOwnSlot), queued);
  EXPECT_EQ(runScript(TimerKind::kOwnSlotFunction), queued);
}

// atInOwnSlot() arms only what takes the free slot of its own at once, and
// leaves anything else untouched for at() to do.
TEST(SchedulerTimer, ArmsInTheSlotOfItsOwnOnlyWhenThatIsAllThereIsToDo) {
  Scheduler scheduler;
  std::string order;
  Scheduler::Timer first(
      scheduler, [&] { order += "f"; }, Scheduler::Timer::OwnSlot{});
  Scheduler::Timer second(
      scheduler, [&] { order += "s"; }, Scheduler::Timer::OwnSlot{});
  EXPECT_TRUE(first.atInOwnSlot(10));
  EXPECT_FALSE(second.atInOwnSlot(5)) << "the slot is taken";
  EXPECT_FALSE(first.atInOwnSlot(20)) << "already armed";
  EXPECT_FALSE(second.pending());
  EXPECT_EQ(scheduler.nextTime(), 10);
  second.at(10);  // queued behind the first
  scheduler.runUntil(30);
  EXPECT_EQ(order, "fs");
  EXPECT_FALSE(first.atInOwnSlot(29)) << "in the past";
  EXPECT_EQ(scheduler.pendingEvents(), 0u);
  EXPECT_TRUE(second.atInOwnSlot(30));
  EXPECT_TRUE(scheduler.runNext());
  EXPECT_EQ(order, "fss");
}

TEST(SchedulerDeathTest, SchedulingIntoThePastAborts) {
  Scheduler scheduler;
  scheduler.runUntil(100);
  EXPECT_DEATH(scheduler.at(99, [] {}), "in the past");
  Scheduler::Timer timer(scheduler, [] {});
  EXPECT_DEATH(timer.at(99), "in the past");
  Scheduler::Timer own(
      scheduler, [] {}, Scheduler::Timer::OwnSlot{});
  EXPECT_DEATH(own.at(99), "in the past");
}

}  // namespace
}  // namespace kpz::pc
