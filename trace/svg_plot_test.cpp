/*
 * Tests the timeline picture from hand-made traces to the finished SVG text. Each plot test writes
 * a trace, parses it, builds its timeline and then searches the picture for class names, colours
 * and labels, so the checks depend on the exact strings the drawing code writes. The last test
 * covers the number format alone.
 */
#include "trace/svg_plot.h"

#include <gtest/gtest.h>

#include <string>

#include "trace/svg_document.h"
#include "trace/test_traces.h"

namespace kpz::trace {
namespace {

using testing::TraceText;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// A loader stream held three times, 10 ms each, 100 ms apart.
TraceText heldLoader() {
  TraceText trace;
  trace.at(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
  for (int hold = 0; hold < 3; ++hold) {
    // The hold runs from the end of the XOFF to the end of the XON: the 10 ms pause plus the XON's
    // own frame, about 0.17 ms at 57600 bps, hence the "10.2 ms" label expected below.
    trace.txImage(100).rx({wire::kXoff}).pause(10 * kMillisecond).rx({wire::kXon});
    trace.pause(100 * kMillisecond);
  }
  return trace.rx({wire::kBadCrc});
}

TEST(SvgPlot, MarksTheHoldsVerdictsAndStagesOfItsWindow) {
  const TraceFile file = heldLoader().parse();
  const Timeline timeline = buildTimeline(file);
  // Fatal on failure, because holds[1] is read further down.
  ASSERT_EQ(timeline.holds.size(), 3u);

  const std::string whole = plotSvg(file, timeline, {}, "t.txt");
  EXPECT_EQ(count(whole, "class=\"hold\""), 3u);
  EXPECT_EQ(count(whole, "class=\"verdict\""), 1u);
  EXPECT_NE(whole.find(">loader verdict 25 (bad CRC)</text>"), std::string::npos);
  EXPECT_EQ(count(whole, "class=\"stage\""), timeline.stages.size());
  EXPECT_NE(whole.find("class=\"oddity\""), std::string::npos) << "a verdict of 25 is odd";
  EXPECT_EQ(whole.find("<script"), std::string::npos);

  // A window on the second hold alone.
  TimeWindow window;
  // A margin of 1 ms takes in the XOFF and XON themselves, while the neighbouring holds, over 100
  // ms away, and the verdict stay outside.
  window.from = timeline.holds[1].start - kMillisecond;
  window.to = timeline.holds[1].end + kMillisecond;
  const std::string part = plotSvg(file, timeline, window, "t.txt");
  EXPECT_EQ(count(part, "class=\"hold\""), 1u);
  EXPECT_EQ(count(part, "class=\"verdict\""), 0u);
  EXPECT_EQ(count(part, "class=\"stage\""), 1u) << "the loader alone";
  EXPECT_NE(part.find(">XOFF</text>"), std::string::npos);
  EXPECT_NE(part.find(">XON</text>"), std::string::npos);
  EXPECT_NE(part.find(">10.2 ms</text>"), std::string::npos) << "the hold's length";
}

// The modem's bytes are each marked while they are few, and none is once
// there are more than can be named.
TEST(SvgPlot, MarksTheModemsBytesOnlyWhileTheyAreFew) {
  // 40 is the last count still marked and 41 the first that is not.
  for (const std::size_t bytes : {1u, 40u, 41u, 200u}) {
    SCOPED_TRACE(bytes);
    TraceText trace;
    trace.at(kSecond).tx({1});
    for (std::size_t i = 0; i < bytes; ++i) {
      trace.rx({0x41}).pause(kMillisecond);
    }
    const TraceFile file = trace.parse();
    const std::string svg = plotSvg(file, buildTimeline(file), {}, "t.txt");
    // The marks are recognised by their stroke colour alone, so nothing else in this picture may
    // use it.
    EXPECT_EQ(count(svg, "stroke:#a04000"), bytes <= 40 ? bytes : 0u);
    EXPECT_NE(svg.find(">1 bytes to the modem, " + std::to_string(bytes) + " from it;"),
              std::string::npos);
  }
}

TEST(SvgPlot, EscapesWhatItsTextsHold) {
  TraceText trace;
  trace.at(kSecond).comment("modem: <b>&\"'").tx({1});
  const TraceFile file = trace.parse();
  const std::string svg = plotSvg(file, buildTimeline(file), {}, "a<b>&\"c'.txt");
  // The name holds all five characters that have entities, and each must come out escaped in the
  // title text.
  EXPECT_NE(svg.find("a&lt;b&gt;&amp;&quot;c&apos;.txt"), std::string::npos);
  EXPECT_EQ(svg.find("a<b>"), std::string::npos);
  EXPECT_EQ(escapeXml(std::string("bell\a")), "bell?") << "no control characters in XML";
}

TEST(SvgDocument, WritesCoordinatesShort) {
  EXPECT_EQ(coordinate(12.5), "12.5");
  EXPECT_EQ(coordinate(3), "3");
  EXPECT_EQ(coordinate(-0.001), "0");
  // 1.005 has no exact binary form; the stored double lies just below it, so it rounds to "1.00"
  // and is cut to "1".
  EXPECT_EQ(coordinate(1.005), "1");
  EXPECT_EQ(coordinate(-3.257), "-3.26");
}

}  // namespace
}  // namespace kpz::trace
