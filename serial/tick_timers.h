// Three countdowns in PC timer ticks (65536 / 1193182 s, about 54.93 ms), counted
// down by tickHandler on the BIOS's user tick (vector 1Ch) between openPort and
// closePort. The main line loads one and spins until it reads 0.
#pragma once

#include <cstdint>

namespace kpz {

struct TickTimers {
  volatile std::uint16_t timeoutTicks = 0;
  volatile std::uint16_t delayTicks = 0;
  volatile std::uint16_t idleTicks = 0;
};

extern TickTimers tickTimers;

void tickHandler();

}  // namespace kpz
