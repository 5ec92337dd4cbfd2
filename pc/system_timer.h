// Channel 0 of the 8253/8254 at its power-on setting: a square wave on IRQ 0 at
// 1193182 / 65536 Hz, the BIOS timer tick. Tick n rises at exactly
// n * 65536 / 1193182 s (computed from n each time, so it never drifts) and the
// line falls half a period later.
#pragma once

#include <cstdint>

#include "hardware/system_timer.h"
#include "pc/pic.h"
#include "sim/scheduler.h"

namespace kpz::pc {

// Timer tick period: 65536 / 1193182 s.
inline constexpr Nanoseconds kTickPeriod =
    static_cast<Nanoseconds>(pit::kTickDivisor) * kSecond /
    static_cast<Nanoseconds>(pit::kInputClock);  // ns, rounded down
static_assert(kTickPeriod == 54'925'401);

// Time of the rising edge of timer tick n.
Nanoseconds tickTime(std::uint64_t n);

class SystemTimer {
 public:
  SystemTimer(Scheduler& scheduler, Pic& pic);
  ~SystemTimer();
  SystemTimer(const SystemTimer&) = delete;
  SystemTimer& operator=(const SystemTimer&) = delete;

  // Rising edges so far.
  std::uint64_t ticks() const { return ticks_; }

 private:
  void rise();
  void fall();

  Scheduler& scheduler_;
  Pic& pic_;
  std::uint64_t ticks_ = 0;
  Scheduler::EventId event_ = 0;
};

}  // namespace kpz::pc
