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
  void write(const char* text, std::size_t length);

  std::string path_;
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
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
