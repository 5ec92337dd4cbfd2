// Numbers as the summary and the picture show them: counts with thousands
// separators, times since power-on to the microsecond as the trace stamps
// them, lengths of time in the unit that suits them; and the plain forms the
// JSON output uses.
#pragma once

#include <cstdint>
#include <string>

#include "trace/trace_reader.h"

namespace kpz::trace {

// "1,234,567"
std::string withThousands(std::uint64_t value);
// A time since power-on: "62.815683" (seconds, six decimals, no unit).
std::string formatTime(Nanoseconds time);
// A length of time: "57.971 s", "1,500.000 s", "3.675 ms", "87 µs".
std::string formatDuration(Nanoseconds length);
// A length of time in two or three figures, for a label: "3.7 ms", "1.00 s", "870 µs".
std::string formatShortDuration(Nanoseconds length);
// Seconds as a plain number, exact to the nanosecond, no trailing zeros:
// "62.815683", "0.000087", "3".
std::string plainSeconds(Nanoseconds time);
// A byte in two upper-case hexadecimal digits with the mark of the base:
// "0x4B". Statuses (reports and verdicts) are written in decimal with their
// name instead (describeReport, trace/timeline.h).
std::string formatByte(std::uint8_t byte);
// A share as a percentage with two decimals, so that a line used 99.97% of
// the time does not read as 100%: "99.97".
std::string formatPercent(double percent);

}  // namespace kpz::trace
