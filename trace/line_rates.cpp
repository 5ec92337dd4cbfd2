/*
 * Follows the line's rates from two sources, comments that set a rate and the frames themselves.
 * The frames' spans gather in frameRates_ until a comment sets a rate; from then on the spans come
 * from comments alone, and finish puts the right ones in the timeline. The modem's rate and the
 * PC's last rate follow the frames in either case.
 */
#include "trace/line_rates.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kpz::trace {

namespace {

// The number that follows `prefix` somewhere in `text`, as in "at 57600 bps".
std::optional<std::uint32_t> numberAfter(std::string_view text, std::string_view prefix) {
  const std::size_t at = text.find(prefix);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const char* begin = text.data() + at + prefix.size();
  std::uint32_t value = 0;
  // Reading stops at the first character that is no digit, so "57600 bps" gives 57600. A number
  // too large is refused, and so is 0, which stands for an unknown rate.
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin || value == 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> lineRateSet(std::string_view body) {
  if (body.starts_with("UART divisor ")) {
    // In "UART divisor 2, 57600 bps" the rate follows the comma; the divisor itself is passed
    // over.
    return numberAfter(body, ", ");
  }
  if (body.starts_with("device speed ")) {
    return numberAfter(body, "device speed ");
  }
  return std::nullopt;
}

std::optional<std::uint32_t> modemHeardRate(std::string_view body) {
  return numberAfter(body, "wake-up sequence at ");
}

void LineRates::comment(const Comment& comment) {
  const std::optional<std::uint32_t> rate = lineRateSet(comment.body());
  // A rate without a time stamp is ignored, as a span needs a start.
  if (rate && comment.time) {
    setRate(timeline_.rates, *comment.time, *rate);
    timeline_.ratesFromComments = true;
    frameRates_ = {};
  }
}

void LineRates::finish(Nanoseconds end) {
  if (!timeline_.ratesFromComments) {
    timeline_.rates = std::move(frameRates_);
  }
  if (!timeline_.rates.empty()) {
    // A span that starts after the given end is left empty rather than ending before its start.
    timeline_.rates.back().end = std::max(timeline_.rates.back().start, end);
  }
}

void LineRates::setRate(std::vector<RateSpan>& rates, Nanoseconds time,
                        std::uint32_t bitsPerSecond) {
  // A repeated rate prolongs the open span: 57600, 57600, 9600 makes two spans.
  if (!rates.empty() && rates.back().bitsPerSecond == bitsPerSecond) {
    return;
  }
  if (!rates.empty()) {
    rates.back().end = time;
  }
  // The end equals the start until the next rate or finish moves it.
  rates.push_back({time, time, bitsPerSecond});
}

std::uint32_t LineRates::pcRateAt(Nanoseconds time) {
  if (!timeline_.ratesFromComments) {
    return lastPcRate;
  }
  const std::vector<RateSpan>& rates = timeline_.rates;
  // The index only moves forward, which is why the times asked must not go back. A span that
  // starts exactly at the time asked already counts.
  while (rateAt_ + 1 < rates.size() && rates[rateAt_ + 1].start <= time) {
    ++rateAt_;
  }
  return rates.empty() || rates[rateAt_].start > time ? 0 : rates[rateAt_].bitsPerSecond;
}

void LineRates::took(const Frame& frame) {
  if (!timeline_.ratesFromComments) {
    // Without the machine's word, the line ran at whatever rate its frames had.
    setRate(frameRates_, frameStart(frame), frame.bitsPerSecond);
  }
  // A frame has its sender's rate, and the modem is taken to listen at the rate it sends at.
  if (frame.toModem()) {
    lastPcRate = frame.bitsPerSecond;
  } else {
    modemRate = frame.bitsPerSecond;
  }
}

}  // namespace kpz::trace
