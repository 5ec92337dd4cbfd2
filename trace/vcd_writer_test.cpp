#include "trace/vcd_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "trace/test_traces.h"

namespace kpz::trace {
namespace {

using testing::TraceText;

std::string dump(const TraceFile& trace, const TimeWindow& window, VcdResult* result = nullptr) {
  std::ostringstream out;
  const VcdResult written = writeVcd(trace, window, "t.txt", out);
  if (result != nullptr) {
    *result = written;
  }
  return out.str();
}

// The value changes after the header, one "#time" or "VALUEid" per line.
std::string changes(const std::string& vcd) {
  return vcd.substr(vcd.find("$enddefinitions $end\n") + 21);
}

TEST(VcdWriter, DeclaresTwoWiresAtOneNanosecond) {
  const std::string vcd = dump(TraceText().at(kSecond).tx({0xFF}).parse(), {});
  EXPECT_NE(vcd.find("$timescale 1 ns $end"), std::string::npos) << vcd;
  EXPECT_NE(vcd.find("$var wire 1 t tx $end"), std::string::npos) << vcd;
  EXPECT_NE(vcd.find("$var wire 1 r rx $end"), std::string::npos) << vcd;
  EXPECT_NE(vcd.find("$comment line trace t.txt $end"), std::string::npos) << vcd;
}

TEST(VcdWriter, PlacesEachBitSoThatTheStopBitEndsAtTheTimeStamp) {
  // 0x55 at 100,000 bps, 10 µs a bit, ending at 1 ms: start bit from 900 µs,
  // then 1 0 1 0 1 0 1 0 least significant first, the stop bit from 990 µs.
  // 0xF0 on the other wire alongside: start bit, four 0s, four 1s, stop bit.
  TraceText trace;
  trace.at(900 * kMicrosecond).alongside().tx({0x55}, 100'000).rx({0xF0}, 100'000);
  VcdResult result;
  const std::string vcd = dump(trace.parse(), {}, &result);
  EXPECT_EQ(result.frames, 2u);
  EXPECT_EQ(result.moved, 0u);
  EXPECT_EQ(changes(vcd),
            "#0\n$dumpvars\n1t\n1r\n$end\n"
            "#900000\n0t\n0r\n"
            "#910000\n1t\n#920000\n0t\n#930000\n1t\n#940000\n0t\n"
            "#950000\n1t\n1r\n#960000\n0t\n#970000\n1t\n#980000\n0t\n#990000\n1t\n"
            // The dump goes on a little past the stop bits' end, so that a
            // decoder reads them whole.
            "#1001000\n");
}

TEST(VcdWriter, AWindowWritesTheFramesWhollyInsideIt) {
  TraceText trace;
  trace.at(kMillisecond).tx({0x00, 0x01, 0x02}, 100'000);  // 1.0-1.1, 1.1-1.2, 1.2-1.3 ms
  TimeWindow window;
  window.from = 1050 * kMicrosecond;
  window.to = 1300 * kMicrosecond;
  VcdResult result;
  const std::string vcd = dump(trace.parse(), window, &result);
  EXPECT_EQ(result.frames, 2u);
  // Idle from the window's start; 0x01's start bit first.
  const std::string opening = "#1050000\n$dumpvars\n1t\n1r\n$end\n#1100000\n0t\n#1110000\n1t\n";
  EXPECT_EQ(changes(vcd).rfind(opening, 0), 0u) << vcd;
}

TEST(VcdWriter, MovesAFrameThatNoWireCouldHaveSentThen) {
  // Stamps a microsecond apart can make back-to-back frames seem to overlap
  // by part of one: the next start bit then comes in the stop bit. A frame
  // that starts earlier than the one before reached its stop bit follows it.
  TraceText trace;
  trace.at(kMillisecond).tx({0x00}, 100'000).pause(-kMicrosecond).tx({0x00}, 100'000);
  trace.pause(-50 * kMicrosecond).tx({0x00}, 100'000);
  VcdResult result;
  const std::string vcd = dump(trace.parse(), {}, &result);
  EXPECT_EQ(result.frames, 3u);
  EXPECT_EQ(result.moved, 1u);
  EXPECT_NE(vcd.find("#1099000\n0t\n"), std::string::npos) << "1 µs into the stop bit";
  EXPECT_NE(vcd.find("#1199000\n0t\n"), std::string::npos) << "moved to follow the one before";
}

}  // namespace
}  // namespace kpz::trace
