/*
 * Writes numbers and times as text, the times in whole-number arithmetic so that no digit suffers
 * from floating point. The sign is taken off first and written ahead of the rest; a value is
 * rounded by adding half a step before the division, then split into a whole part and the digits
 * that fraction writes. Only formatPercent works on a double.
 */
#include "trace/number_format.h"

#include <cstdio>

namespace kpz::trace {

namespace {

// The digits of `value` after the decimal point, `decimals` of them.
std::string fraction(std::uint64_t value, int decimals) {
  // Filled from the right over zeros, so leading zeros stay: 5 with three decimals gives "005".
  std::string digits(static_cast<std::size_t>(decimals), '0');
  for (int i = decimals - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return digits;
}

std::uint64_t magnitude(Nanoseconds value) {
  return value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
}

// `length` in units of `unit` ns, rounded to `decimals` places, with separators.
std::string scaled(std::uint64_t length, std::uint64_t unit, int decimals) {
  // The step is one unit of the last decimal, so the unit must divide evenly by ten that often.
  // For 3,675,400 ns in milliseconds with one decimal it is 100,000; adding 50,000 and dividing
  // gives 37 steps, written "3.7".
  std::uint64_t step = unit;
  for (int i = 0; i < decimals; ++i) {
    step /= 10;
  }
  const std::uint64_t steps = (length + step / 2) / step;
  std::uint64_t perUnit = 1;
  for (int i = 0; i < decimals; ++i) {
    perUnit *= 10;
  }
  std::string text = withThousands(steps / perUnit);
  if (decimals > 0) {
    text.append(".").append(fraction(steps % perUnit, decimals));
  }
  return text;
}

// A length of time in seconds, milliseconds or microseconds, whichever suits
// it, with the decimals given for the first two.
std::string duration(Nanoseconds length, int secondDecimals, int millisecondDecimals) {
  const std::uint64_t size = magnitude(length);
  std::string text = length < 0 ? "-" : "";
  // The unit is chosen by the exact size, before any rounding; zero falls through to microseconds.
  if (size >= static_cast<std::uint64_t>(kSecond)) {
    text.append(scaled(size, kSecond, secondDecimals)).append(" s");
  } else if (size >= static_cast<std::uint64_t>(kMillisecond)) {
    text.append(scaled(size, kMillisecond, millisecondDecimals)).append(" ms");
  } else {
    text.append(scaled(size, kMicrosecond, 0)).append(" \u00B5s");
  }
  return text;
}

}  // namespace

std::string withThousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in 1234567 before the 2 and the
    // 5. The test of i keeps "999" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      text.push_back(',');
    }
    text.push_back(digits[i]);
  }
  return text;
}

std::string formatTime(Nanoseconds time) {
  // Rounded as one number before it is split, so a carry reaches the seconds: 1,999,999,600 ns
  // becomes 2,000,000 microseconds, "2.000000".
  const std::uint64_t micros = (magnitude(time) + kMicrosecond / 2) / kMicrosecond;
  std::string text = time < 0 ? "-" : "";
  text.append(std::to_string(micros / 1'000'000));
  text.append(".");
  text.append(fraction(micros % 1'000'000, 6));
  return text;
}

std::string formatDuration(Nanoseconds length) {
  return duration(length, 3, 3);
}

std::string formatShortDuration(Nanoseconds length) {
  return duration(length, 2, 1);
}

std::string formatByte(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // The high four bits pick the first digit and the low four the second: 0x4B takes entries 4 and
  // 11.
  return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string plainSeconds(Nanoseconds time) {
  const std::uint64_t size = magnitude(time);
  std::string text = time < 0 ? "-" : "";
  text.append(std::to_string(size / kSecond));
  // Nine digits hold every nanosecond, so nothing is rounded; 815,683,000 loses its three last
  // zeros and leaves "815683".
  std::string decimals = fraction(size % kSecond, 9);
  while (!decimals.empty() && decimals.back() == '0') {
    decimals.pop_back();
  }
  // Whole seconds have no decimals left, so they get no point either.
  if (!decimals.empty()) {
    text.append(".");
    text.append(decimals);
  }
  return text;
}

std::string formatPercent(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", percent);
  return text;
}

}  // namespace kpz::trace
