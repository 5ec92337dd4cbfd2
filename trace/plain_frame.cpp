#include "trace/plain_frame.h"

#include <bit>
#include <cstring>

#include "trace/trace_digits.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

namespace {

constexpr std::uint64_t kEachByte = 0x0101'0101'0101'0101;

// Eight bytes from `at`, the first in the lowest byte of the word.
std::uint64_t word(const char* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Four bytes from `at`, likewise, and the word that four bytes of text make.
std::uint32_t word4(const char* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

constexpr std::uint32_t textWord(const char (&text)[5]) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(text[i]);
  }
  return value;
}

constexpr std::uint32_t kTx = textWord(" tx ");
constexpr std::uint32_t kRx = textWord(" rx ");

// The first `count` bytes of a word (1 to 8).
std::uint64_t firstBytes(std::uint32_t count) {
  return ~std::uint64_t{0} >> (64 - 8 * count);
}

// The leading digits of a word: each byte's value as a digit, and how many
// bytes from the first on are digits (8: all of them). A byte is a digit when
// it less '0' is below 10: its high bit clear, and clear still after 0x76 is
// added. A borrow or a carry runs from one byte into the next only out of a
// byte that is no digit, so the bytes up to the first that is none read true.
struct Digits {
  std::uint64_t values;  // those of the digits; anything in the bytes after them
  std::uint32_t count;
};
Digits leadingDigits(std::uint64_t bytes) {
  const std::uint64_t values = bytes - 0x30 * kEachByte;
  const std::uint64_t others = (values | (values + 0x76 * kEachByte)) & (0x80 * kEachByte);
  return {values, static_cast<std::uint32_t>(std::countr_zero(others)) / 8};
}

// Whether a field of `count` digits is one the word holds with the byte after
// it: 1 to 7 digits.
bool fitsWord(std::uint32_t count) {
  return count - 1 < 7;
}

// The number that eight digits' values (0 to 9, one a byte, the first in the
// lowest byte) write in decimal: pairs, then fours, then all eight combined.
std::uint64_t eightDigits(std::uint64_t values) {
  values = (values * 10 + (values >> 8)) & 0x00FF'00FF'00FF'00FF;
  values = (values * 100 + (values >> 16)) & 0x0000'FFFF'0000'FFFF;
  return (values * 10000 + (values >> 32)) & 0xFFFF'FFFF;
}

// The number the digits write: moved up to be the last of eight after leading
// zeros.
std::uint64_t number(const Digits& digits) {
  return eightDigits(digits.values << (8 * (8 - digits.count)));
}

// What the last of N decimals of a second is worth.
constexpr wire::Nanoseconds kDecimalUnit[8] = {0,       100'000'000, 10'000'000, 1'000'000,
                                               100'000, 10'000,      1'000,      100};  // ns

// The digits (1 to 7 of them) as a fraction of a second in nanoseconds.
wire::Nanoseconds fraction(const Digits& digits) {
  return static_cast<wire::Nanoseconds>(number(digits)) * kDecimalUnit[digits.count];
}

}  // namespace

// Where the next line starts, or nullptr for a line that is no plain frame.
// Seven digits at most in the whole seconds, the fraction and the rate keep
// each field and the byte after it inside its word, and the line inside kReach.
[[gnu::always_inline]] inline const char* PlainFrameReader::readLine(const char* at, Frame& frame) {
  const std::uint64_t head = word(at);
  if ((head & secondsMask_) != secondsBytes_) {
    const Digits whole = leadingDigits(head);
    if (!fitsWord(whole.count) || at[whole.count] != '.') {
      return nullptr;
    }
    seconds_ = static_cast<wire::Nanoseconds>(number(whole)) * wire::kSecond;
    secondsLength_ = whole.count + 1;
    secondsMask_ = firstBytes(secondsLength_);
    secondsBytes_ = head & secondsMask_;
  }
  at += secondsLength_;

  const Digits decimals = leadingDigits(word(at));
  if (!fitsWord(decimals.count)) {
    return nullptr;
  }
  frame.end = seconds_ + fraction(decimals);
  at += decimals.count;

  const std::uint32_t direction = word4(at);
  if (direction == kTx) {
    frame.direction = Direction::kTx;
  } else if (direction == kRx) {
    frame.direction = Direction::kRx;
  } else {
    return nullptr;
  }
  const int high = hexValue(at[4]);
  const int low = hexValue(at[5]);
  if ((high | low) < 0 || at[6] != ' ') {
    return nullptr;
  }
  frame.byte = static_cast<std::uint8_t>(high * 16 + low);
  at += 7;

  const std::uint64_t tail = word(at);
  if ((tail & rateMask_) != rateBytes_) {
    const Digits digits = leadingDigits(tail);
    if (!fitsWord(digits.count)) {
      return nullptr;
    }
    std::uint32_t length = 0;
    if (at[digits.count] == '\n') {
      length = digits.count + 1;
    } else if (at[digits.count] == '\r' && at[digits.count + 1] == '\n') {
      length = digits.count + 2;
    } else {
      return nullptr;
    }
    const auto rate = static_cast<std::uint32_t>(number(digits));
    if (rate == 0) {
      return nullptr;
    }
    if (length > 8) {
      // Seven digits and CR LF: read, but longer than a word to compare.
      frame.bitsPerSecond = rate;
      return at + length;
    }
    rate_ = rate;
    rateLength_ = length;
    rateMask_ = firstBytes(length);
    rateBytes_ = tail & rateMask_;
  }
  frame.bitsPerSecond = rate_;
  return at + rateLength_;
}

PlainFrameReader::Run PlainFrameReader::read(const char* at, const char* end, std::uint32_t line,
                                             TraceSink& sink) {
  Run run{at, 0};
  if constexpr (std::endian::native != std::endian::little) {
    return run;  // the words are read with the first byte lowest
  }
  if (static_cast<std::size_t>(end - at) < kReach) {
    return run;
  }
  // The last line to look at starts kReach bytes before the end.
  const char* const last = end - kReach;
  Frame frame;  // each field written anew for every line
  frame.line = line;
  while (run.stop <= last) {
    const char* const next = readLine(run.stop, frame);
    if (next == nullptr) {
      break;
    }
    sink.frame(frame);
    ++frame.line;
    run.stop = next;
  }
  run.frames = frame.line - line;
  return run;
}

}  // namespace kpz::trace
