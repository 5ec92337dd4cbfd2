/*
 * Drives the timer's interrupt line with a chain of one-shot events: rise() schedules fall(),
 * fall() schedules the next rise(), and event_ holds the one still pending.
 */
#include "pc/system_timer.h"

namespace kpz::pc {

Nanoseconds tickTime(std::uint64_t n) {
  __extension__ using Wide = unsigned __int128;
  // In 64 bits this product would overflow from n = 281475, about 4.3 hours of ticks.
  const Wide scaled = static_cast<Wide>(n) * pit::kTickDivisor * static_cast<Wide>(kSecond);
  return static_cast<Nanoseconds>(scaled / pit::kInputClock);
}

SystemTimer::SystemTimer(Scheduler& scheduler, Pic& pic) : scheduler_(scheduler), pic_(pic) {
  event_ = scheduler_.at(tickTime(1), [this] { rise(); });
}

SystemTimer::~SystemTimer() {
  // The pending callback captures this, so it must not outlive the timer.
  scheduler_.cancel(event_);
}

void SystemTimer::rise() {
  ++ticks_;
  pic_.setLine(pit::kTickIrq, true);
  // ticks_ already counts this edge, so the fall lands midway between it and the next.
  const Nanoseconds middle = (tickTime(ticks_) + tickTime(ticks_ + 1)) / 2;
  event_ = scheduler_.at(middle, [this] { fall(); });
}

void SystemTimer::fall() {
  pic_.setLine(pit::kTickIrq, false);
  event_ = scheduler_.at(tickTime(ticks_ + 1), [this] { rise(); });
}

}  // namespace kpz::pc
