#include "sim/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kpz::pc {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;  // bytes
constexpr std::size_t kLongestStamp = 28;     // bytes: a sign, 19 digits, a point and 6 digits
// bytes: the whole seconds copied as a block, the fraction, the tail copied as a block
constexpr std::size_t kLongestLineStart = 64;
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
  std::memcpy(out, kDigitPairs.text + 2 * value, 2);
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

int createForWriting(const std::string& path, const std::string& what) {
  // Opening a pipe for writing waits until a program opens it for reading;
  // without one it would wait for ever. Non-blocking, the open fails at once.
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENXIO) {
      throw std::system_error(error, std::generic_category(),
                              "cannot create " + what + " " + path +
                                  " (a pipe that no program reads; start its reader first)");
    }
    throw std::system_error(error, std::generic_category(), "cannot create " + what + " " + path);
  }
  // Writes block again: a pipe's reader sets the pace.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(descriptor);
    throw std::system_error(error, std::generic_category(), "cannot create " + what + " " + path);
  }
  return descriptor;
}

Trace::Trace(const std::string& path) : path_(path), buffer_(kBufferSize) {
  const int descriptor = createForWriting(path, "trace file");
  file_.reset(::fdopen(descriptor, "w"));
  if (!file_) {
    const int error = errno;
    ::close(descriptor);
    throw std::system_error(error, std::generic_category(), "cannot create trace file " + path);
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

char* Trace::stamp(char* out, Nanoseconds time) {
  if (time < 0) [[unlikely]] {
    return putSeconds(out, time);
  }
  const std::uint64_t micros = (static_cast<std::uint64_t>(time) + kMicrosecond / 2) / kMicrosecond;
  const std::uint64_t seconds = micros / 1'000'000;
  if (seconds != stampSeconds_) [[unlikely]] {
    stampSeconds_ = seconds;
    char* end = putDecimal(stampText_, seconds);
    *end++ = '.';
    stampLength_ = static_cast<std::size_t>(end - stampText_);
  }
  std::memcpy(out, stampText_, sizeof stampText_);  // the buffer has room for the whole block
  out += stampLength_;
  const auto fraction = static_cast<std::uint32_t>(micros - seconds * 1'000'000);
  out = putPair(out, fraction / 10'000);
  out = putPair(out, fraction / 100 % 100);
  return putPair(out, fraction % 100);
}

void Trace::frame(Nanoseconds end, LineSide from, std::uint8_t byte, std::uint32_t bitsPerSecond) {
  char* const start = reserve(kLongestLineStart);
  char* out = stamp(start, end);
  Tail& tail = tails_[from == LineSide::kPc ? 0 : 1];
  if (tail.bitsPerSecond != bitsPerSecond || tail.length == 0) [[unlikely]] {
    char* t = tail.text;
    *t++ = ' ';
    *t++ = from == LineSide::kPc ? 't' : 'r';
    *t++ = 'x';
    *t++ = ' ';
    *t++ = '0';
    *t++ = '0';
    *t++ = ' ';
    t = putDecimal(t, bitsPerSecond);
    *t++ = '\n';
    tail.bitsPerSecond = bitsPerSecond;
    tail.length = static_cast<std::size_t>(t - tail.text);
  }
  std::memcpy(out, tail.text, sizeof tail.text);  // the buffer has room for the whole block
  out[4] = kHexDigits[byte >> 4];
  out[5] = kHexDigits[byte & 0x0F];
  used_ += static_cast<std::size_t>(out + tail.length - start);
}

void Trace::comment(Nanoseconds time, std::string_view text) {
  char* out = reserve(kLongestLineStart);
  *out++ = '#';
  *out++ = ' ';
  char* const stamped = stamp(out, time);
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
