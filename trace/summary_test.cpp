/*
 * Checks the summary against small traces written out in the tests. summaryOf() takes each one
 * from its text through parsing and buildTimeline() to the Summary, so a fault in those steps
 * shows up here as well. The hold and rate tests compare with sums worked out by hand, the silence
 * test moves the longest gap from stage to stage, and the last test looks for fragments of the two
 * output formats.
 */
#include "trace/summary.h"

#include <gtest/gtest.h>

#include <string>

#include "trace/test_traces.h"

namespace kpz::trace {
namespace {

using testing::TraceText;

// At 100,000 bps a frame lasts exactly 100 µs, which keeps the sums plain.
constexpr std::uint32_t kRate = 100'000;
// 100 µs at 100,000 bps is 10 bit times, the length of one frame.
constexpr Nanoseconds kFrame = 100 * kMicrosecond;

// Uses the overload that takes a timeline, built from the same file as it requires; that one calls
// the other overload, so both are run.
Summary summaryOf(const TraceText& trace) {
  const TraceFile file = trace.parse();
  return summarise(file, buildTimeline(file), "test.txt");
}

TEST(Summary, AHoldIsCountedAndLeftOutOfTheLineUse) {
  // 100 bytes; after the 50th an XOFF, one byte the UART had loaded, 10 ms
  // held, XON, the other 49.
  TraceText trace;
  trace.at(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
  // The hold starts at the end of the XOFF, so the single byte after it falls inside the hold.
  trace.txImage(50, kRate).rx({wire::kXoff}, kRate).txImage(1, kRate);
  trace.pause(10 * kMillisecond).rx({wire::kXon}, kRate).txImage(49, kRate);
  // This pause comes after the last image byte and must not lengthen the stream's span.
  trace.pause(20 * kMillisecond).rx({wire::kSuccess}, kRate);
  const Summary summary = summaryOf(trace);

  EXPECT_EQ(summary.holds.count, 1u);
  EXPECT_EQ(summary.holds.unreleased, 0u);
  // From the end of the XOFF to the end of the XON.
  const Nanoseconds held = kFrame + 10 * kMillisecond + kFrame;
  EXPECT_EQ(summary.holds.total, held);
  EXPECT_EQ(summary.holds.longest, held);

  // ASSERT rather than EXPECT, because the next line indexes the list and must not run on an empty
  // one.
  ASSERT_EQ(summary.streams.size(), 1u);
  const StreamFigures& stream = summary.streams[0];
  EXPECT_EQ(stream.stage, StageKind::kLoader);
  EXPECT_EQ(stream.bytes, 100u);
  // First start bit to last stop bit: 100 frames, the XOFF, the hold, the XON.
  EXPECT_EQ(stream.span, 100 * kFrame + kFrame + 10 * kMillisecond + kFrame);
  EXPECT_EQ(stream.held, held);
  EXPECT_EQ(stream.holds, 1u);
  // The byte sent while held is wire time the modem did not want.
  EXPECT_EQ(stream.busy, 99 * kFrame);
  // The 10 ms pause is worth 100 frames, and XOFF and XON add 2, so the span is 202 frames and 99
  // busy ones make about 49%.
  EXPECT_NEAR(stream.lineUse(), 100.0 * 99 / (100 + 2 + 100), 1e-9);
  // Taking the 102 held frames from 202 leaves 100. The share stays below 100% because the PC's
  // wire was idle during the XOFF itself, before the hold began.
  EXPECT_NEAR(stream.lineUseNotHeld(), 100.0 * 99 / 100, 1e-9);
  EXPECT_NEAR(stream.bytesPerSecond(), 100 / (202 * 1e-4), 1e-6);
}

TEST(Summary, TimeAtEachRateFollowsTheRateChanges) {
  TraceText trace;
  // 9600 bps runs from this comment at 1 ms to the next rate comment at 1001 ms, which is 1 s;
  // 115200 bps then lasts until 3001 ms, which is 2 s. The frames' own time plays no part in these
  // figures.
  trace.at(kMillisecond).comment("UART divisor 12, 9600 bps").at(500 * kMillisecond);
  trace.tx({1, 2}, 9600).rx({3}, 9600).at(1001 * kMillisecond);
  trace.comment("UART divisor 1, 115200 bps").tx({4, 5, 6}, 115200).at(3001 * kMillisecond);
  trace.comment("line closed");
  const Summary summary = summaryOf(trace);

  ASSERT_EQ(summary.rates.size(), 2u);
  EXPECT_EQ(summary.rates[0].bitsPerSecond, 115200u) << "fastest first";
  EXPECT_EQ(summary.rates[0].time, 2 * kSecond);
  EXPECT_EQ(summary.rates[0].txFrames, 3u);
  EXPECT_EQ(summary.rates[0].rxFrames, 0u);
  EXPECT_EQ(summary.rates[1].bitsPerSecond, 9600u);
  EXPECT_EQ(summary.rates[1].time, kSecond);
  EXPECT_EQ(summary.rates[1].txFrames, 2u);
  EXPECT_EQ(summary.rates[1].rxFrames, 1u);
  EXPECT_EQ(summary.duration, 3001 * kMillisecond) << "to the last time stamp, a comment's";
  EXPECT_EQ(summary.txFrames, 5u);
  EXPECT_EQ(summary.rxFrames, 1u);
}

TEST(Summary, FindsTheLongestSilenceOnBothWires) {
  TraceText trace;
  trace.at(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode);
  // The erase's 1.5 s is the longest, not the shorter pause in the probe.
  trace.rx({wire::kErasing}).pause(1500 * kMillisecond).rx({wire::kErased});
  trace.txImage(10).pause(700 * kMillisecond).txImage(10);
  // A frame on one wire while the other is busy is no silence.
  trace.alongside().rx({wire::kXoff}).tx({1}).rx({wire::kXon}).pause(30 * kMillisecond);
  trace.rx({wire::kSuccess});
  const Summary summary = summaryOf(trace);
  ASSERT_TRUE(summary.longestSilence.has_value());
  EXPECT_PRED2(testing::withinStamp, summary.longestSilence->length, 1500 * kMillisecond);
  EXPECT_EQ(summary.longestSilence->where, "during erase");

  TraceText between;
  between.at(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase().txImage(5);
  // The 3 s after the verdict have both ends in the reset stage, so the place reads "during" with
  // one name, not "between" two.
  between.rx({wire::kSuccess}).pause(3 * kSecond).txAll(wire::wakeUpSequence);
  EXPECT_EQ(summaryOf(between).longestSilence->where, "during reset");

  TraceText stream;
  // The image is cut in two by a pause longer than the erase, yet both halves belong to one loader
  // stage.
  stream.at(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase().txImage(5);
  stream.pause(2 * kSecond).txImage(5).rx({wire::kSuccess});
  const Summary inStream = summaryOf(stream);
  ASSERT_TRUE(inStream.longestSilence.has_value());
  EXPECT_PRED2(testing::withinStamp, inStream.longestSilence->length, 2 * kSecond);
  EXPECT_EQ(inStream.longestSilence->where, "during loader");
}

TEST(Summary, TextForPeopleJsonWithPlainNumbers) {
  TraceText trace;
  trace.at(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
  trace.txImage(1234).rx({wire::kXoff}).pause(kMillisecond).rx({wire::kXon});
  trace.rx({wire::kBadCrc});
  const Summary summary = summaryOf(trace);

  const std::string text = formatSummary(summary);
  // 1,234 image bytes and the 14 the PC sent before them.
  EXPECT_NE(text.find("1,248 PC to modem (tx)"), std::string::npos) << text;
  EXPECT_NE(text.find("  loader "), std::string::npos) << text;
  EXPECT_NE(text.find("1,234 bytes in"), std::string::npos) << text;
  EXPECT_NE(text.find("loader: 25 (bad CRC) at"), std::string::npos) << text;
  EXPECT_NE(text.find("1 hold (XOFF to XON)"), std::string::npos) << text;
  // A failed check is not just listed as a verdict: anything but 20 must turn up among the
  // oddities too.
  EXPECT_NE(text.find("streams that ended with something other than 20"), std::string::npos)
      << text;

  const std::string json = formatSummaryJson(summary);
  // The same 1,248 as in the text, but without the separator, which JSON numbers don't allow.
  EXPECT_NE(json.find("\"frames\": {\"tx\": 1248, \"rx\": 11}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"stage\": \"loader\", \"bytes\": 1234,"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"stage\": \"loader\", \"byte\": 25, \"name\": \"bad CRC\""),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find(",\n}"), std::string::npos) << "no comma before the closing brace";
  EXPECT_EQ(json.back(), '\n');
}

}  // namespace
}  // namespace kpz::trace
