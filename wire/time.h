// Time on the line: integer nanoseconds since power-on. The simulation's clock
// counts in it, a trace records every frame's end in it, and the trace reader
// reads a trace of a real line in the same units.
#pragma once

#include <cstdint>

namespace kpz::wire {

using Nanoseconds = std::int64_t;

inline constexpr Nanoseconds kMicrosecond = 1'000;
inline constexpr Nanoseconds kMillisecond = 1'000'000;
inline constexpr Nanoseconds kSecond = 1'000'000'000;

}  // namespace kpz::wire
