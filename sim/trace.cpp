#include "sim/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kpz::pc {

namespace {

constexpr std::size_t kFileBuffer = 1 << 16;  // bytes
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes value in decimal, at least minDigits digits, and returns the end.
char* putDecimal(char* out, std::uint64_t value, int minDigits) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minDigits) {
    digits[count++] = '0';
  }
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

}  // namespace

std::size_t formatSeconds(Nanoseconds time, char* buffer, std::size_t size) {
  char text[40];
  char* out = text;
  if (time < 0) {
    *out++ = '-';
    time = -time;
  }
  const auto micros = static_cast<std::uint64_t>((time + kMicrosecond / 2) / kMicrosecond);
  out = putDecimal(out, micros / 1'000'000, 1);
  *out++ = '.';
  out = putDecimal(out, micros % 1'000'000, 6);
  const auto length = static_cast<std::size_t>(out - text);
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

Trace::Trace(const std::string& path) : path_(path) {
  const int descriptor = createForWriting(path, "trace file");
  file_.reset(::fdopen(descriptor, "w"));
  if (!file_) {
    const int error = errno;
    ::close(descriptor);
    throw std::system_error(error, std::generic_category(), "cannot create trace file " + path);
  }
  std::setvbuf(file_.get(), nullptr, _IOFBF, kFileBuffer);
}

Trace::~Trace() = default;

void Trace::write(const char* text, std::size_t length) {
  if (std::fwrite(text, 1, length, file_.get()) != length) {
    failed_ = true;
    throw std::system_error(errno, std::generic_category(), "cannot write trace file " + path_);
  }
}

void Trace::frame(Nanoseconds end, LineSide from, std::uint8_t byte, std::uint32_t bitsPerSecond) {
  char line[64];
  std::size_t length = formatSeconds(end, line, sizeof line);
  char* out = line + length;
  *out++ = ' ';
  *out++ = from == LineSide::kPc ? 't' : 'r';
  *out++ = 'x';
  *out++ = ' ';
  *out++ = kHexDigits[byte >> 4];
  *out++ = kHexDigits[byte & 0x0F];
  *out++ = ' ';
  out = putDecimal(out, bitsPerSecond, 1);
  *out++ = '\n';
  write(line, static_cast<std::size_t>(out - line));
}

void Trace::comment(Nanoseconds time, std::string_view text) {
  char stamp[48] = "# ";
  std::size_t length = 2 + formatSeconds(time, stamp + 2, sizeof stamp - 2);
  stamp[length++] = ' ';
  write(stamp, length);
  write(text.data(), text.size());
  write("\n", 1);
}

void Trace::flush() {
  if (std::fflush(file_.get()) != 0) {
    failed_ = true;
    throw std::system_error(errno, std::generic_category(), "cannot write trace file " + path_);
  }
}

}  // namespace kpz::pc
