#include "serial/tick_timers.h"

#include "platform/pc_platform.h"
#include "serial/interrupt_hooks.h"

namespace kpz {

TickTimers tickTimers;

namespace {

void countDown(volatile std::uint16_t& counter) {
  const std::uint16_t ticks = counter;
  if (ticks != 0) {
    counter = static_cast<std::uint16_t>(ticks - 1);
  }
}

}  // namespace

// Runs on vector 1Ch inside the BIOS's timer interrupt, which sends the EOI.
void tickHandler() {
  countDown(tickTimers.timeoutTicks);
  countDown(tickTimers.delayTicks);
  countDown(tickTimers.idleTicks);
  PcPlatform::callPreviousHandler(interruptHooks.savedTickVector);
}

}  // namespace kpz
