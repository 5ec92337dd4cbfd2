// Frame lines as the programs write them, read straight out of the bytes of a
// trace eight at a time: "12.345678 tx A5 57600", one blank between the
// fields, two hexadecimal digits, the line ended by LF or CR LF. Those are all
// but a handful of the lines of any trace. Anything else (a comment, an empty
// line, other blanks, a field written shorter or longer than the programs
// write it, a fault) is left to the careful reader of TraceParser, which reads
// it the same way or names its fault: every line the plain reader takes, the
// careful one takes alike, to the same frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/time.h"

namespace kpz::trace {

struct Frame;
class TraceSink;

class PlainFrameReader {
 public:
  // Bytes the reader may look at from the start of a line, its end and more
  // lines included (the last field read as a word reaches that far).
  static constexpr std::size_t kReach = 32;

  struct Run {
    const char* stop = nullptr;  // the first line not read
    std::uint32_t frames = 0;    // the lines read, each a frame
  };

  // Reads plain frame lines from `at` on, handing each on to `sink` with its
  // line number (the first is `line`), for as long as they come and kReach
  // bytes are left before `end`.
  Run read(const char* at, const char* end, std::uint32_t line, TraceSink& sink);

 private:
  const char* readLine(const char* at, Frame& frame);

  // The whole seconds and the bit rate of the last frames, as the bytes that
  // wrote them: frames in a row mostly share both, and bytes compared cost
  // less than digits read. An empty mask matches nothing, its bytes being ~0.
  std::uint64_t secondsBytes_ = ~std::uint64_t{0};  // the digits and the point
  std::uint64_t secondsMask_ = 0;
  std::uint32_t secondsLength_ = 0;  // bytes
  wire::Nanoseconds seconds_ = 0;
  std::uint64_t rateBytes_ = ~std::uint64_t{0};  // the digits and the line end
  std::uint64_t rateMask_ = 0;
  std::uint32_t rateLength_ = 0;  // bytes
  std::uint32_t rate_ = 0;        // bits per second
};

}  // namespace kpz::trace
