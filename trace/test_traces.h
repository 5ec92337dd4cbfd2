// Hand-made traces for the tests of the trace's readers: frames one after the
// other from a cursor, pauses, comments, and the steps of a download's
// exchange, written in the trace's own text form and read back.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "trace/number_format.h"
#include "trace/trace_reader.h"
#include "wire/contract.h"

namespace kpz::trace::testing {

inline constexpr std::uint32_t kUserRate = 57600;  // bits/s
inline constexpr std::uint32_t kProbeRate = 19200;
inline constexpr std::uint32_t kEchoRate = 9600;

// Whether two times agree to the trace's microsecond stamps.
inline bool withinStamp(Nanoseconds a, Nanoseconds b) {
  return a - b <= kMicrosecond && b - a <= kMicrosecond;
}

class TraceText {
 public:
  // Frames start at `time` from now on.
  TraceText& at(Nanoseconds time) {
    now_ = time;
    return *this;
  }
  TraceText& pause(Nanoseconds length) { return at(now_ + length); }
  // The next frame goes out alongside the one after it, on the other wire: it
  // starts at the cursor and leaves the cursor there.
  TraceText& alongside() {
    alongside_ = true;
    return *this;
  }

  TraceText& tx(std::initializer_list<std::uint8_t> bytes, std::uint32_t rate = kUserRate) {
    return frames("tx", bytes.begin(), bytes.end(), rate);
  }
  TraceText& rx(std::initializer_list<std::uint8_t> bytes, std::uint32_t rate = kUserRate) {
    return frames("rx", bytes.begin(), bytes.end(), rate);
  }
  template <typename Bytes>
  TraceText& txAll(const Bytes& bytes, std::uint32_t rate = kUserRate) {
    return frames("tx", bytes.begin(), bytes.end(), rate);
  }
  // `count` bytes of an image, back to back.
  TraceText& txImage(std::size_t count, std::uint32_t rate = kUserRate) {
    for (std::size_t i = 0; i < count; ++i) {
      frame("tx", static_cast<std::uint8_t>(i * 7 + 3), rate);
    }
    return *this;
  }

  // A comment stamped with the cursor's time.
  TraceText& comment(const std::string& body) {
    text_ += "# " + formatTime(now_) + " " + body + "\n";
    return *this;
  }

  // One handshake as the simulated modem answers it, at the user's rate,
  // ending with the stage byte and code.
  TraceText& handshake(std::uint8_t stage, const std::array<std::uint8_t, 2>& code,
                       std::uint8_t signOn = wire::signOnValues[0]) {
    txAll(wire::wakeUpSequence).rx({signOn});
    tx({wire::speedProbe}, kProbeRate).pause(150 * kMillisecond);
    rx({wire::speedProbe}, kEchoRate).pause(20 * kMillisecond);
    rx({0xE2, 0x0D, 0x00, 0x01});
    return tx({stage, code[0], code[1]});
  }
  TraceText& erase() { return rx({wire::kErasing}).pause(1500 * kMillisecond).rx({wire::kErased}); }

  Nanoseconds now() const { return now_; }
  const std::string& text() const { return text_; }
  TraceFile parse() const { return parseTrace(text_); }

 private:
  template <typename It>
  TraceText& frames(const char* direction, It begin, It end, std::uint32_t rate) {
    for (It it = begin; it != end; ++it) {
      frame(direction, *it, rate);
    }
    return *this;
  }

  void frame(const char* direction, std::uint8_t byte, std::uint32_t rate) {
    const Nanoseconds end = now_ + frameDuration(rate);
    if (!alongside_) {
      now_ = end;
    }
    alongside_ = false;
    text_ += formatTime(end) + " " + direction + " " + formatByte(byte).substr(2) + " " +
             std::to_string(rate) + "\n";
  }

  Nanoseconds now_ = 0;
  bool alongside_ = false;
  std::string text_;
};

}  // namespace kpz::trace::testing
