#include "trace/vcd_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "wire/contract.h"

namespace kpz::trace {

namespace {

constexpr char kTxId = 't';  // the dump's identifier codes of the two wires
constexpr char kRxId = 'r';
constexpr Nanoseconds kIdleLead = kMicrosecond;  // idle before a frame that opens the window
constexpr std::size_t kWriteChunk = 1 << 16;     // bytes of text gathered before each write

struct Edge {
  Nanoseconds time = 0;
  char wire = kTxId;
  char level = '1';
};

// When bit `bit` of a frame (0: the start bit) begins: the frame's last bit
// ends at `end`, each bit lasting 1/bps s, rounded to the nanosecond.
Nanoseconds bitStart(Nanoseconds end, std::uint32_t bitsPerSecond, unsigned bit) {
  const auto bitsLeft = static_cast<Nanoseconds>(wire::kFrameBits - bit);
  return end - (bitsLeft * kSecond + bitsPerSecond / 2) / bitsPerSecond;
}

// The levels of a frame's bits in the order they go out.
std::array<char, wire::kFrameBits> frameLevels(std::uint8_t byte) {
  std::array<char, wire::kFrameBits> levels{};
  levels[0] = '0';  // start bit
  for (unsigned bit = 0; bit < 8; ++bit) {
    levels[1 + bit] = ((byte >> bit) & 1) != 0 ? '1' : '0';
  }
  levels[wire::kFrameBits - 1] = '1';  // stop bit, then idle
  return levels;
}

// One wire's value changes, frame after frame.
class WireEdges {
 public:
  explicit WireEdges(char wire) : wire_(wire) {}

  void add(const Frame& frame, std::vector<Edge>& edges, VcdResult& result) {
    Nanoseconds end = frame.end;
    // The previous frame's stop bit must have begun before this start bit.
    if (bitStart(end, frame.bitsPerSecond, 0) <= lastStopBit_) {
      end = lastEnd_ + frameDuration(frame.bitsPerSecond);
      ++result.moved;
    }
    const std::array<char, wire::kFrameBits> levels = frameLevels(frame.byte);
    for (unsigned bit = 0; bit < wire::kFrameBits; ++bit) {
      if (levels[bit] != level_) {
        level_ = levels[bit];
        edges.push_back({bitStart(end, frame.bitsPerSecond, bit), wire_, level_});
      }
    }
    lastStopBit_ = bitStart(end, frame.bitsPerSecond, wire::kFrameBits - 1);
    lastEnd_ = end;
  }
  // When the last frame's stop bit ended; 0 before any frame.
  Nanoseconds lastEnd() const { return lastEnd_; }

 private:
  char wire_;
  char level_ = '1';
  Nanoseconds lastStopBit_ = std::numeric_limits<Nanoseconds>::min();
  Nanoseconds lastEnd_ = 0;
};

}  // namespace

VcdResult writeVcd(const TraceFile& trace, const TimeWindow& window, const std::string& source,
                   std::ostream& out) {
  VcdResult result;
  std::vector<Edge> edges;
  WireEdges tx(kTxId);
  WireEdges rx(kRxId);
  Nanoseconds firstStart = std::numeric_limits<Nanoseconds>::max();
  for (const Frame& frame : trace.frames) {
    if (!window.holds(frame)) {
      continue;
    }
    firstStart = std::min(firstStart, frameStart(frame));
    (frame.toModem() ? tx : rx).add(frame, edges, result);
    ++result.frames;
  }
  // The dump goes on past the last stop bit: a stop bit that changes no level
  // has no edge of its own, and a decoder reads only as far as the dump's
  // last time stamp.
  const Nanoseconds closing = std::max(tx.lastEnd(), rx.lastEnd()) + kIdleLead;
  // The two wires' frames overlap in time; within a wire the edges are in
  // order already, and the sort keeps that order.
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& a, const Edge& b) { return a.time < b.time; });

  std::string text;
  text += "$comment line trace " + source + " $end\n";
  text += "$version kpz-trace $end\n";
  text += "$timescale 1 ns $end\n";
  text += "$scope module line $end\n";
  text += std::string("$var wire 1 ") + kTxId + " tx $end\n";
  text += std::string("$var wire 1 ") + kRxId + " rx $end\n";
  text += "$upscope $end\n$enddefinitions $end\n";
  // Both wires idle from the window's start, or a little before the first
  // frame when that starts right at it.
  Nanoseconds opening = window.from;
  if (result.frames != 0 && opening >= firstStart) {
    opening = std::max<Nanoseconds>(0, firstStart - kIdleLead);
  }
  // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string for an
  // overlapping copy and warns (-Wrestrict) where there is none.
  text += '#';
  text += std::to_string(opening);
  text += "\n$dumpvars\n1";
  text += kTxId;
  text += "\n1";
  text += kRxId;
  text += "\n$end\n";

  Nanoseconds stamped = opening;
  for (const Edge& edge : edges) {
    if (edge.time != stamped) {
      text += '#';
      text += std::to_string(edge.time);
      text += '\n';
      stamped = edge.time;
    }
    text += edge.level;
    text += edge.wire;
    text += '\n';
    if (text.size() >= kWriteChunk) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  if (result.frames != 0 && closing > stamped) {
    text += '#';
    text += std::to_string(closing);
    text += '\n';
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return result;
}

}  // namespace kpz::trace
