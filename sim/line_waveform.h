// A frame as the serial line keeps it on a wire: the level of each of its bits
// (start, data from the least significant, parity, stop) and where each bit
// lies in time at the frame's rate. Only the line itself uses these.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::pc::waveform {

inline constexpr Nanoseconds kBaseRate = uart::kBaseClockRate;  // bits/s at divisor 1

inline std::uint32_t parityLevel(std::uint32_t data, Parity parity) {
  const bool oddOnes = (std::popcount(data) & 1) != 0;
  switch (parity) {
    case Parity::kOdd:
      return oddOnes ? 0 : 1;
    case Parity::kEven:
      return oddOnes ? 1 : 0;
    case Parity::kMark:
      return 1;
    case Parity::kSpace:
    case Parity::kNone:
      return 0;
  }
  return 0;
}

inline std::uint32_t dataMask(const LineFormat& format) {
  return (1u << format.dataBits) - 1u;
}

// The line level (1 mark, 0 space) during each bit of a frame, bit 0 the start
// bit: start, data bits from the least significant, parity, stop bits.
inline std::uint32_t frameLevels(std::uint8_t byte, const LineFormat& format) {
  const std::uint32_t data = byte & dataMask(format);
  std::uint32_t levels = data << 1;
  std::uint32_t bit = 1u + format.dataBits;
  if (format.parity != Parity::kNone) {
    levels |= parityLevel(data, format.parity) << bit;
    ++bit;
  }
  for (std::uint32_t i = 0; i < format.stopBits; ++i) {
    levels |= 1u << bit++;
  }
  return levels;
}

// Middle of bit `bit` of a frame, from its start.
inline Nanoseconds sampleOffset(LineRate rate, std::uint32_t bit) {
  return (rate.bitOffset(bit) + rate.bitOffset(bit + 1)) / 2;
}

[[gnu::noinline]] inline LineFormat clampedFormat(LineFormat format) {
  format.dataBits = std::clamp<std::uint8_t>(format.dataBits, 5, 8);
  format.stopBits = std::clamp<std::uint8_t>(format.stopBits, 1, 2);
  return format;
}

// What the hardware makes of settings outside the usual: a divisor of 0 counts
// as 65536, word lengths are 5 to 8 bits and there are 1 or 2 stop bits. The
// settings stay values throughout, never passed on by address, so that they
// can live in registers.
inline void makeUsable(LineRate& rate, LineFormat& format) {
  if (rate.divisor == 0) [[unlikely]] {
    rate = LineRate::fromLatch(0);
  }
  if (format.dataBits < 5 || format.dataBits > 8 || format.stopBits < 1 || format.stopBits > 2)
      [[unlikely]] {
    format = clampedFormat(format);
  }
}

// The offsets within a frame of one rate and format, worked out again only
// when either changes.
struct FrameTiming {
  LineRate rate{0};
  LineFormat format;
  std::uint32_t bits = 0;
  std::uint32_t stopBit = 0;   // the first stop bit
  Nanoseconds length = 0;      // ns, from the start bit's edge to the end of the last stop bit
  Nanoseconds stopMiddle = 0;  // ns, from the start bit's edge to the middle of the first stop bit
  std::uint32_t stopLevels = 0;  // the stop bits' levels, as frameLevels() gives them
  std::uint32_t dataMask = 0;    // waveform::dataMask(format)
  void update(LineRate newRate, const LineFormat& newFormat) {
    if (newRate == rate && newFormat == format) [[likely]] {
      return;
    }
    rate = newRate;
    format = newFormat;
    bits = frameBits(format);
    stopBit = bits - format.stopBits;
    length = rate.bitOffset(bits);
    stopMiddle = sampleOffset(rate, stopBit);
    stopLevels = frameLevels(0, format) & ~((1u << stopBit) - 1);
    dataMask = waveform::dataMask(format);
  }
  // frameLevels(byte, format) for this format.
  std::uint32_t levels(std::uint8_t byte) const {
    const std::uint32_t data = byte & dataMask;
    std::uint32_t levels = data << 1 | stopLevels;
    if (format.parity != Parity::kNone) [[unlikely]] {
      levels |= parityLevel(data, format.parity) << (stopBit - 1);
    }
    return levels;
  }
};

struct WireFrame {
  Nanoseconds start = 0;
  Nanoseconds end = 0;
  LineRate rate;
  LineFormat format;
  std::uint32_t levels = 0;  // bit k: the level during bit k (noise included)
  std::uint32_t bits = 0;
  std::uint32_t level(std::uint32_t bit) const { return (levels >> bit) & 1u; }
  std::uint32_t lastLevel() const { return level(bits - 1); }
  // Start of bit k, in absolute time.
  Nanoseconds bitStart(std::uint32_t bit) const { return start + rate.bitOffset(bit); }
  // The bit under time t, which must lie in [start, end).
  std::uint32_t bitAt(Nanoseconds t) const {
    auto bit = static_cast<std::uint32_t>((t - start) * kBaseRate /
                                          (static_cast<Nanoseconds>(rate.divisor) * kSecond));
    while (bit + 1 < bits && bitStart(bit + 1) <= t) {
      ++bit;
    }
    while (bit > 0 && bitStart(bit) > t) {
      --bit;
    }
    return std::min(bit, bits - 1);
  }
};

}  // namespace kpz::pc::waveform
