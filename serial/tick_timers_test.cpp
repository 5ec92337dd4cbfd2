/*
 * Checks the tick countdowns by letting simulated BIOS timer ticks pass between openPort and
 * closePort, the span in which tickHandler owns vector 1Ch. The tests load the three global
 * counters, run a number of ticks and compare a snapshot. A recording handler installed before
 * openPort shows the order of work within a tick, and a timed wait shows how long a loaded count
 * really lasts.
 */
#include "serial/tick_timers.h"

#include <gtest/gtest.h>

#include <vector>

#include "serial/test_link.h"

namespace kpz {
namespace {

using testing::SerialLinkTest;

struct Counters {
  std::uint16_t timeout;
  std::uint16_t delay;
  std::uint16_t idle;
  bool operator==(const Counters&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{" << c.timeout << "," << c.delay << "," << c.idle << "}";
}
// Copies the volatile counters into plain values that can be compared and printed.
Counters counters() {
  return {tickTimers.timeoutTicks, tickTimers.delayTicks, tickTimers.idleTicks};
}
void load(const Counters& c) {
  tickTimers.timeoutTicks = c.timeout;
  tickTimers.delayTicks = c.delay;
  tickTimers.idleTicks = c.idle;
}

// What the vector 1Ch handler found before tickHandler took the vector over:
// it records the counters as it sees them.
std::vector<Counters> seenByPreviousHandler;
// A vector holds a plain function address, so this handler cannot carry a test's local state. The
// snapshots go to a variable that outlives the test, which must clear it first.
void recordingTickHandler() {
  seenByPreviousHandler.push_back(counters());
}

class TickTimersTest : public SerialLinkTest {
 protected:
  // The limit of one simulated second per tick is far above the 55 ms a tick takes, so it is
  // reached only if the ticks stop coming.
  void runTicks(std::uint32_t ticks) {
    const std::uint32_t until = machine.biosTicks() + ticks;
    ASSERT_TRUE(runUntil([&] { return machine.biosTicks() >= until; }, ticks * pc::kSecond));
  }
};

TEST_F(TickTimersTest, EachTickStepsEveryNonzeroCounterOnceAndZeroStaysZero) {
  struct Case {
    Counters loaded;
    Counters afterOneTick;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},   {{1, 1, 1}, {0, 0, 0}},           {{180, 2, 12}, {179, 1, 11}},
      {{0, 72, 0}, {0, 71, 0}}, {{65535, 0, 18}, {65534, 0, 17}},
  };
  openPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.loaded));
    load(c.loaded);
    runTicks(1);
    EXPECT_EQ(counters(), c.afterOneTick);
  }
  load({0, 0, 2});
  runTicks(5);
  EXPECT_EQ(counters(), (Counters{0, 0, 0}));  // never wraps to 65535
}

TEST_F(TickTimersTest, PreviousHandlerRunsOnEveryTickAfterTheCounters) {
  seenByPreviousHandler.clear();
  // Has to precede openPort, which saves the vector it finds as the one to call on and to give
  // back.
  PcPlatform::setVector(0x1C, &recordingTickHandler);
  openPort();
  load({3, 0, 1});
  runTicks(3);
  const std::vector<Counters> expected = {{2, 0, 0}, {1, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(seenByPreviousHandler, expected);

  // After closePort the counters no longer count; the previous handler is back.
  closePort();
  EXPECT_EQ(PcPlatform::getVector(0x1C), &recordingTickHandler);
  load({5, 5, 5});
  runTicks(2);
  EXPECT_EQ(counters(), (Counters{5, 5, 5}));
  // Three calls came through tickHandler, two more straight from the vector after closePort.
  EXPECT_EQ(seenByPreviousHandler.size(), 5u);
}

// The first tick ends a period already partly gone, so a count of 12 lasts more than 11 periods
// (about 604 ms) and at most 12 (about 659 ms).
TEST_F(TickTimersTest, TwelveTickPauseLastsElevenToTwelvePeriods) {
  openPort();
  runFor(20 * pc::kMillisecond);  // somewhere between two ticks
  const pc::Nanoseconds start = machine.now();
  tickTimers.idleTicks = 12;
  ASSERT_TRUE(runUntil([] { return tickTimers.idleTicks == 0; }, 2 * pc::kSecond));
  const pc::Nanoseconds waited = machine.now() - start;
  EXPECT_GT(waited, 11 * pc::kTickPeriod);
  EXPECT_LE(waited, 12 * pc::kTickPeriod + pc::kMillisecond);  // the handlers' own time
}

}  // namespace
}  // namespace kpz
