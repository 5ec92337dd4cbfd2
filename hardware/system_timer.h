// Channel 0 of the 8253/8254 programmable interval timer as the BIOS leaves
// it: its input clock counted down from 65536 (a count of 0), one tick on
// IRQ 0 per round, some 18.2 a second. The program never reprograms it.
#pragma once

#include <cstdint>

namespace kpz::pit {

inline constexpr std::uint64_t kInputClock = 1'193'182;  // Hz
inline constexpr std::uint64_t kTickDivisor = 65536;     // input clocks per tick
inline constexpr std::uint8_t kTickIrq = 0;

}  // namespace kpz::pit
