// The real-time loop against the host's clock: what happens when a sleep
// ends later than the event it waited for.
#include <gtest/gtest.h>

#include <vector>

#include "sim/real_time.h"
#include "sim/scheduler.h"

namespace kpz::testing {
namespace {

// A wake-up always comes a little after the time asked for. The events due
// by then run one per turn of the wait, each at its own time, so that the
// machine (a program polling its UART between turns) sees each of them as it
// happens, and not all at once at the moment the host woke it.
TEST(RealTimeLoopTest, EventsThatFellDueDuringASleepRunOnePerTurn) {
  pc::Scheduler scheduler;
  pc::RealTimeLoop loop(scheduler);
  // Well past the lead: the first turn sleeps until the host's clock is there.
  const pc::Nanoseconds due = pc::kRealTimeLead + pc::kMillisecond;
  int turn = 0;
  std::vector<int> ranIn;
  std::vector<pc::Nanoseconds> ranAt;
  for (int i = 0; i < 2; ++i) {
    scheduler.at(due, [&] {
      ranIn.push_back(turn);
      ranAt.push_back(scheduler.now());
    });
  }
  // Later events, so that no turn waits for ever should the two run early.
  scheduler.at(due + pc::kMillisecond, [] {});
  scheduler.at(due + 2 * pc::kMillisecond, [] {});
  for (turn = 0; turn < 3; ++turn) {
    loop.idle();
  }
  EXPECT_EQ(ranIn, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranAt, (std::vector<pc::Nanoseconds>{due, due}));
}

}  // namespace
}  // namespace kpz::testing
