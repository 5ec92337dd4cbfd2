// The record of every frame on the serial line, one text line per frame when
// its last bit has gone:
//
//   SECONDS DIR HH BPS
//
// SECONDS since power-on with six decimals, DIR `tx` for a frame the PC sent
// and `rx` for one the far end sent, HH the byte in two upper-case hex digits,
// BPS the sender's bit rate. Lines starting with `#` are comments (speed
// changes and the like), stamped with the time they tell of:
//
//   # SECONDS TEXT
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::pc {

class Trace {
 public:
  // Throws std::system_error when the file cannot be created.
  explicit Trace(const std::string& path);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Throw std::system_error when the file cannot be written.
  void frame(Nanoseconds end, LineSide from, std::uint8_t byte, std::uint32_t bitsPerSecond);
  void comment(Nanoseconds time, std::string_view text);
  // Writes out what is buffered; throws std::system_error on failure.
  void flush();
  // True once a write or a flush has failed: the file is incomplete.
  bool failed() const { return failed_; }

 private:
  // Room for at least `length` more bytes in the buffer, writing it out first
  // when it has less; returns where they go.
  char* reserve(std::size_t length) {
    if (buffer_.size() - used_ < length) {
      writeBuffer();
    }
    return buffer_.data() + used_;
  }
  void writeBuffer();
  // The time stamp of a line, as formatSeconds() writes it, and its end.
  char* stamp(char* out, Nanoseconds time);

  std::string path_;
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  // Lines are formatted straight into one large buffer, written out in a
  // single call whenever it fills: a download's 330,000 lines take a few
  // dozen writes rather than one per stdio page.
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  // Lines come in time order, and a second holds thousands of them: the
  // whole seconds and the point, as last written.
  std::uint64_t stampSeconds_ = ~std::uint64_t{0};
  char stampText_[24] = {};
  std::size_t stampLength_ = 0;
  // What follows the time stamp on a line from each side (" tx 00 115200\n"),
  // for the bit rate last seen there; only the byte's two digits change.
  struct Tail {
    std::uint32_t bitsPerSecond = 0;
    char text[24] = {};
    std::size_t length = 0;
  };
  Tail tails_[2];
  bool failed_ = false;
};

// Creates (or truncates) a file for writing and returns its descriptor, blocking
// writes. A pipe that no program reads is refused at once instead of waited
// on. Throws std::system_error whose text is "cannot create WHAT PATH...".
int createForWriting(const std::string& path, const std::string& what);

// Seconds since power-on with six decimals (rounded to the microsecond), as the
// trace writes them: "12.345678". Writes into buffer, returns the length.
std::size_t formatSeconds(Nanoseconds time, char* buffer, std::size_t size);

}  // namespace kpz::pc
