/*
 * Checks that a trace read a line at a time gives the same timeline and summary as the whole file
 * read at once. Each hand-made trace goes both ways: parsed to a file for buildTimeline and
 * summarise, and fed by lines through a parser into LiveFeed, which passes each item to its
 * builder and then copies what is settled. The results are compared as text, and each copy must be
 * the beginning of the final list. The second test feeds one builder from several short traces,
 * each starting where the one before ended, to see when frames are held back.
 */
#include "trace/timeline_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/summary.h"
#include "trace/test_traces.h"

namespace kpz::trace {
namespace {

using testing::TraceText;

// Everything a timeline holds, as text, so that two can be compared whole
// and a difference shows where it is.
std::string describe(const Stage& s) {
  // The frame range is half open: [3,7) holds frames 3 to 6.
  return std::string(stageName(s.kind)) + " " + std::to_string(s.start) + "-" +
         std::to_string(s.end) + " [" + std::to_string(s.firstFrame) + "," +
         std::to_string(s.endFrame) + ") tx " + std::to_string(s.txFrames) + " rx " +
         std::to_string(s.rxFrames) + " " + s.note;
}

std::string describe(const Hold& h) {
  return std::to_string(h.start) + "-" + std::to_string(h.end) + (h.released ? " released" : "") +
         " sent " + std::to_string(h.framesSent) + " line " + std::to_string(h.line);
}

// Only what is written here is compared, so a field added to the timeline has to be added here
// too. Lists are written in order, so two items swapped count as a difference.
std::string describe(const Timeline& t) {
  std::string text;
  for (const Stage& stage : t.stages) {
    text += "stage " + describe(stage) + "\n";
  }
  for (const Verdict& v : t.verdicts) {
    text += "verdict " + std::string(stageName(v.stage)) + " " + std::to_string(v.byte) + " " +
            std::to_string(v.time) + " line " + std::to_string(v.line) + "\n";
  }
  for (const Hold& hold : t.holds) {
    text += "hold " + describe(hold) + "\n";
  }
  for (const RateSpan& r : t.rates) {
    text += "rate " + std::to_string(r.bitsPerSecond) + " " + std::to_string(r.start) + "-" +
            std::to_string(r.end) + "\n";
  }
  for (const Oddity& o : t.oddities) {
    text += "odd " + o.what + " " + std::to_string(o.count) + " " + std::to_string(o.first) +
            " line " + std::to_string(o.line) + "\n";
  }
  for (const Note& n : t.notes) {
    text += "note " + std::to_string(n.time) + " " + n.text + "\n";
  }
  text += "end " + std::to_string(t.end) + (t.ratesFromComments ? " rates from comments" : "");
  return text;
}

// Feeds a trace's text to a builder a line at a time, as a reader of a live
// line would, asking its state after each line; checks that what it has
// settled so far never changes afterwards: the stages before the open one,
// the verdicts, and the holds already released.
struct LiveFeed : TraceSink {
  TimelineBuilder builder;
  // look() adds one entry to each of the three lists, so index i is the same moment in all of
  // them.
  std::vector<std::vector<Stage>> stagesSeen;
  std::vector<std::vector<Verdict>> verdictsSeen;
  std::vector<std::vector<Hold>> holdsSeen;
  std::size_t frames = 0;

  void frame(const Frame& frame) override {
    builder.frame(frame);
    // Counted before look(), which expects the builder to have counted this frame already, held
    // back or not.
    ++frames;
    look();
  }
  void comment(Comment comment) override {
    builder.comment(std::move(comment));
    look();
  }
  void look() {
    EXPECT_EQ(builder.txFrames() + builder.rxFrames(), frames);
    EXPECT_LE(builder.heldBack(), frames);
    const std::vector<Stage>& stages = builder.stages();
    // The open stage is left off: of three stages, two are copied. An empty list is treated apart,
    // since end() - 1 would point before its start.
    stagesSeen.emplace_back(stages.begin(), stages.empty() ? stages.end() : stages.end() - 1);
    verdictsSeen.push_back(builder.verdicts());
    std::vector<Hold> released;
    for (const Hold& hold : builder.holds()) {
      // A hold still on has yet to get its final end, so it is skipped. Matching by position later
      // relies on such a hold being the last.
      if (hold.released) {
        released.push_back(hold);
      }
    }
    holdsSeen.push_back(released);
  }
};

// Callers name Item themselves, because the compiler cannot work it out from a lambda passed as a
// std::function.
template <typename Item>
void expectPrefix(const std::vector<Item>& seen, const std::vector<Item>& whole,
                  const std::function<std::string(const Item&)>& show) {
  ASSERT_LE(seen.size(), whole.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(show(seen[i]), show(whole[i])) << "item " << i;
  }
}

TEST(TimelineBuilder, FedLineByLineGivesWhatTheWholeTraceGives) {
  struct Case {
    const char* name;
    std::function<void(TraceText&)> write;
  };
  const std::vector<Case> cases = {
      {"a download, with comments amid the wake-up sequence and rx among its bytes",
       [](TraceText& t) {
         t.comment("UART divisor 2, 57600 bps");
         t.handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
         t.txImage(30).rx({wire::kXoff}).tx({0xAA}).pause(5 * kMillisecond).rx({wire::kXon});
         t.txImage(20).pause(30 * kMillisecond).rx({wire::kSuccess}).pause(kSecond);
         // Three bytes of the sequence here and seven on the next line make its ten. The comment
         // and the modem's 0x00 come while the first three are held, and must keep their places
         // among them.
         t.tx({0xA5, 0x5A, 0xA5}).comment("modem: heard the wake-up sequence at 57600 bps");
         t.rx({0x00}).tx({0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xC3, 0x3C}).rx({0x4B});
         t.tx({wire::speedProbe}, testing::kProbeRate).pause(150 * kMillisecond);
         t.rx({wire::speedProbe}, testing::kEchoRate).rx({0xE2, 0x0D, 0x00, 0x01});
         t.tx({wire::kModemCodeStage, 0x4D, 0x43}).erase().txImage(40);
         t.rx({wire::kXoff}).pause(2 * kMillisecond).rx({wire::kXon}).txImage(5);
         t.rx({wire::kSuccess}).tx({'A', 'T', '\r'});
       }},
      {"no wake-up: XON and XOFF are flow control throughout, oddities in order",
       [](TraceText& t) {
         t.txImage(10).rx({wire::kXoff}).txImage(3).pause(kMillisecond).rx({wire::kXon});
         t.tx({0x01}, 9600).rx({wire::kXoff});
       }},
      {"XON and XOFF before the wake-up are data",
       [](TraceText& t) {
         // The handshake's first 0xA5 follows this third byte, where the sequence needs 0x5A, so
         // this attempt fails and the XOFF and XON held with it are read before the real wake-up.
         t.tx({0xA5, 0x5A}).rx({wire::kXoff}).tx({0xA5}).pause(kMillisecond).rx({wire::kXon});
         t.handshake(wire::kLoaderStage, wire::loaderStageCode).erase().txImage(12);
       }},
      {"a wake-up sequence that breaks off, then a whole one; the trace cut in a hold",
       [](TraceText& t) {
         // Nine bytes match and the tenth is 0x00 instead of 0x3C, the latest point at which a
         // sequence can fail.
         t.tx({0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xC3, 0x00});
         t.handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
         t.txImage(8).rx({wire::kXoff}).tx({0x07}).pause(kMillisecond);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceText trace;
    trace.at(kSecond);
    c.write(trace);
    const TraceFile file = trace.parse();
    const Timeline whole = buildTimeline(file);

    LiveFeed feed;
    TraceParser parser("live", feed);
    std::string_view text = trace.text();
    while (!text.empty()) {
      // Every line, the last too, must end in a newline. Without one, find gives npos, adding 1
      // wraps it to 0, and the loop would go on for ever taking nothing off.
      const std::size_t line = text.find('\n') + 1;
      parser.feed(text.substr(0, line));
      text.remove_prefix(line);
    }
    parser.finish();
    const Summary live = feed.builder.finishSummary("test.txt");
    EXPECT_EQ(describe(live.timeline), describe(whole));
    const Summary fromFile = summarise(file, "test.txt");
    EXPECT_EQ(formatSummary(live), formatSummary(fromFile));
    EXPECT_EQ(formatSummaryJson(live), formatSummaryJson(fromFile));

    // describe is overloaded, so its bare name could not be turned into a std::function; the
    // lambda picks the overload.
    const auto showStage = [](const Stage& s) { return describe(s); };
    const auto showHold = [](const Hold& h) { return describe(h); };
    const auto showVerdict = [](const Verdict& v) { return std::to_string(v.time); };
    for (std::size_t i = 0; i < feed.stagesSeen.size(); ++i) {
      SCOPED_TRACE("after item " + std::to_string(i));
      expectPrefix<Stage>(feed.stagesSeen[i], whole.stages, showStage);
      expectPrefix<Verdict>(feed.verdictsSeen[i], whole.verdicts, showVerdict);
      expectPrefix<Hold>(feed.holdsSeen[i], whole.holds, showHold);
    }
  }
}

TEST(TimelineBuilder, AWakeUpSequenceIsHeldBackUntilItsLastByte) {
  // The loader's verdict, the reset pause, then the next wake-up sequence
  // with a byte from the modem among its frames: until its tenth PC frame the
  // sequence may yet be none, so its frames wait, and the stage stays the
  // loader check (the reset pause opens with the next frame read).
  TraceText trace;
  trace.at(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
  trace.txImage(5).rx({wire::kSuccess}).pause(kSecond);
  const TraceFile head = trace.parse();
  TimelineBuilder builder;
  replay(head, builder);
  EXPECT_EQ(builder.verdicts().size(), 1u);

  TraceText rest;
  rest.at(trace.now()).txAll(std::array<std::uint8_t, 4>{0xA5, 0x5A, 0xA5, 0x5A}).rx({0x00});
  rest.tx({0xA5, 0x5A, 0xA5, 0x5A, 0xC3});
  for (const Frame& frame : rest.parse().frames) {
    builder.frame(frame);
  }
  EXPECT_EQ(builder.currentStage(), StageKind::kLoaderCheck);
  EXPECT_EQ(builder.heldBack(), 10u) << "nine PC frames and the modem's byte among them";
  EXPECT_EQ(builder.txFrames() + builder.rxFrames(), head.frames.size() + 10)
      << "counted as they come";

  TraceText last;
  last.at(rest.now()).tx({0x3C});
  builder.frame(last.parse().frames.front());
  EXPECT_EQ(builder.heldBack(), 0u);
  EXPECT_EQ(builder.currentStage(), StageKind::kWakeUp);
  ASSERT_GE(builder.stages().size(), 2u);
  // The reference points into the builder's own list, so it is used up before the next frame is
  // fed, which may move the stages.
  const Stage& reset = builder.stages()[builder.stages().size() - 2];
  EXPECT_EQ(reset.kind, StageKind::kReset);
  EXPECT_EQ(reset.end, frameStart(rest.parse().frames.front())) << "the wake-up's first frame";

  // A byte that cannot start a sequence is taken at once.
  TraceText other;
  other.at(last.now()).tx({0x11});
  builder.frame(other.parse().frames.front());
  EXPECT_EQ(builder.heldBack(), 0u);
}

}  // namespace
}  // namespace kpz::trace
