#include "pc/system_timer.h"

namespace kpz::pc {

namespace {

constexpr std::uint64_t kTimerClock = 1'193'182;  // Hz
constexpr std::uint64_t kTimerDivisor = 65536;    // input clocks per tick
constexpr std::uint8_t kTimerIrq = 0;

}  // namespace

Nanoseconds tickTime(std::uint64_t n) {
  __extension__ using Wide = unsigned __int128;
  const Wide scaled = static_cast<Wide>(n) * kTimerDivisor * static_cast<Wide>(kSecond);
  return static_cast<Nanoseconds>(scaled / kTimerClock);
}

SystemTimer::SystemTimer(Scheduler& scheduler, Pic& pic) : scheduler_(scheduler), pic_(pic) {
  event_ = scheduler_.at(tickTime(1), [this] { rise(); });
}

SystemTimer::~SystemTimer() {
  scheduler_.cancel(event_);
}

void SystemTimer::rise() {
  ++ticks_;
  pic_.setLine(kTimerIrq, true);
  const Nanoseconds middle = (tickTime(ticks_) + tickTime(ticks_ + 1)) / 2;
  event_ = scheduler_.at(middle, [this] { fall(); });
}

void SystemTimer::fall() {
  pic_.setLine(kTimerIrq, false);
  event_ = scheduler_.at(tickTime(ticks_ + 1), [this] { rise(); });
}

}  // namespace kpz::pc
