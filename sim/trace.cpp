#include "sim/trace.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kpz::pc {

namespace {

constexpr std::size_t kBufferSize = 1 << 18;  // bytes
constexpr std::size_t kLongestStamp = 28;     // bytes: a sign, 19 digits, a point and 6 digits
constexpr std::size_t kLongestFrameLine = kLongestStamp + 20;  // bytes
constexpr char kHexDigits[] = "0123456789ABCDEF";

// "00" to "99", two characters each.
constexpr struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

char* putPair(char* out, std::uint32_t value) {
  out[0] = kDigitPairs.text[2 * value];
  out[1] = kDigitPairs.text[2 * value + 1];
  return out + 2;
}

// Writes value in decimal and returns the end.
char* putDecimal(char* out, std::uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

// Seconds with six decimals, rounded to the microsecond; returns the end. At
// most kLongestStamp bytes.
char* putSeconds(char* out, Nanoseconds time) {
  auto magnitude = static_cast<std::uint64_t>(time);
  if (time < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  const std::uint64_t micros = (magnitude + kMicrosecond / 2) / kMicrosecond;
  out = putDecimal(out, micros / 1'000'000);
  *out++ = '.';
  const auto fraction = static_cast<std::uint32_t>(micros % 1'000'000);
  out = putPair(out, fraction / 10'000);
  out = putPair(out, fraction / 100 % 100);
  return putPair(out, fraction % 100);
}

}  // namespace

std::size_t formatSeconds(Nanoseconds time, char* buffer, std::size_t size) {
  char text[kLongestStamp];
  const auto length = static_cast<std::size_t>(putSeconds(text, time) - text);
  if (length >= size) {
    return 0;
  }
  for (std::size_t i = 0; i < length; ++i) {
    buffer[i] = text[i];
  }
  buffer[length] = '\0';
  return length;
}

Trace::Trace(const std::string& path)
    : path_(path), file_(std::fopen(path.c_str(), "w")), buffer_(kBufferSize) {
  if (!file_) {
    throw std::system_error(errno, std::generic_category(), "cannot create trace file " + path);
  }
  // The buffer here is the only one: each write goes straight to the file.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
}

// What is still buffered is written out as a close would, without a word on
// failure: flush() is where a failure is told.
Trace::~Trace() {
  if (used_ > 0 && !failed_) {
    std::fwrite(buffer_.data(), 1, used_, file_.get());
  }
}

void Trace::writeBuffer() {
  const std::size_t length = used_;
  used_ = 0;
  if (length == 0) {
    return;
  }
  if (std::fwrite(buffer_.data(), 1, length, file_.get()) != length) {
    failed_ = true;
    throw std::system_error(errno, std::generic_category(), "cannot write trace file " + path_);
  }
}

void Trace::frame(Nanoseconds end, LineSide from, std::uint8_t byte, std::uint32_t bitsPerSecond) {
  char* const start = reserve(kLongestFrameLine);
  char* out = putSeconds(start, end);
  *out++ = ' ';
  *out++ = from == LineSide::kPc ? 't' : 'r';
  *out++ = 'x';
  *out++ = ' ';
  *out++ = kHexDigits[byte >> 4];
  *out++ = kHexDigits[byte & 0x0F];
  *out++ = ' ';
  if (bitsPerSecond != lastBitsPerSecond_ || bitsPerSecondLength_ == 0) {
    lastBitsPerSecond_ = bitsPerSecond;
    bitsPerSecondLength_ =
        static_cast<std::size_t>(putDecimal(bitsPerSecondText_, bitsPerSecond) - bitsPerSecondText_);
  }
  for (std::size_t i = 0; i < bitsPerSecondLength_; ++i) {
    *out++ = bitsPerSecondText_[i];
  }
  *out++ = '\n';
  used_ += static_cast<std::size_t>(out - start);
}

void Trace::comment(Nanoseconds time, std::string_view text) {
  char* out = reserve(kLongestStamp + 3);
  *out++ = '#';
  *out++ = ' ';
  char* const stamped = putSeconds(out, time);
  *stamped = ' ';
  used_ += static_cast<std::size_t>(stamped + 1 - (buffer_.data() + used_));
  while (!text.empty()) {
    char* room = reserve(1);
    const std::size_t length = std::min(text.size(), buffer_.size() - used_);
    std::copy_n(text.data(), length, room);
    used_ += length;
    text.remove_prefix(length);
  }
  *reserve(1) = '\n';
  ++used_;
}

void Trace::flush() {
  writeBuffer();
  if (std::fflush(file_.get()) != 0) {
    failed_ = true;
    throw std::system_error(errno, std::generic_category(), "cannot write trace file " + path_);
  }
}

}  // namespace kpz::pc
