/*
 * Feeds short traces written out in the tests through the reader and checks what comes out: frames
 * and comments with their stamps, line numbers and positions, or a TraceError that names the
 * place. Text goes through TraceParser, either at once by parseTrace and readTrace or in pieces by
 * feed, into a TraceFile or a sink such as SessionSplitter. Where a test drives the parser itself,
 * feed comes first, then the parser's finish, then the splitter's. Sizes are asserted before
 * elements are indexed, so a wrong count ends a test instead of reading past a vector.
 */
#include "trace/trace_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sim/trace.h"

namespace kpz::trace {
namespace {

// Both ways of reading a frame are met here: the A5 and 4b lines have the plain written form and
// are read in one scan, while "12.5 rx 0 9600" has a single hex digit, which that scan turns down,
// so the field by field reader takes it.
TEST(TraceReader, ReadsFramesAndCommentsInFileOrder) {
  const TraceFile trace = parseTrace(
      "# 0.001010 UART divisor 2, 57600 bps\n"
      "0.659279 tx A5 57600\n"
      "\n"
      "0.661016 rx 4b 57600\r\n"
      "# a note without a time\n"
      "12.5 rx 0 9600\n"
      "# 62.815509 modem: verdict 20; receive buffer peak 69 of 256 bytes\n");

  ASSERT_EQ(trace.frames.size(), 3u);
  const Frame& first = trace.frames[0];
  EXPECT_EQ(first.end, 659'279 * kMicrosecond);
  EXPECT_TRUE(first.toModem());
  EXPECT_EQ(first.byte, 0xA5);
  EXPECT_EQ(first.bitsPerSecond, 57600u);
  EXPECT_EQ(first.line, 2u);
  EXPECT_EQ(trace.frames[1].direction, Direction::kRx);
  EXPECT_EQ(trace.frames[1].byte, 0x4B) << "hex digits in either case";
  EXPECT_EQ(trace.frames[1].line, 4u) << "empty lines count as lines";
  // One decimal is scaled by a tenth of a second: the 5 of "12.5" becomes 500 ms, not 5 ns.
  EXPECT_EQ(trace.frames[2].end, 12 * kSecond + 500 * kMillisecond);
  EXPECT_EQ(trace.frames[2].byte, 0) << "one hex digit";
  EXPECT_DOUBLE_EQ(trace.frames[2].seconds(), 12.5);

  ASSERT_EQ(trace.comments.size(), 3u);
  const Comment& divisor = trace.comments[0];
  // The text keeps its stamp; only body() skips it. "0.001010" is 8 characters and its blank the
  // ninth, so the body starts at offset 9.
  EXPECT_EQ(divisor.text, "0.001010 UART divisor 2, 57600 bps");
  EXPECT_EQ(divisor.time, 1'010 * kMicrosecond);
  EXPECT_EQ(divisor.body(), "UART divisor 2, 57600 bps");
  EXPECT_EQ(divisor.line, 1u);
  EXPECT_EQ(divisor.nextFrame, 0u);
  // The first word, "a", is no number, so no time is set and the body is the whole text.
  EXPECT_EQ(trace.comments[1].time, std::nullopt);
  EXPECT_EQ(trace.comments[1].body(), "a note without a time");
  // Two frames were handed on before this comment, so index 2 is the frame at 12.5 s that follows
  // it.
  EXPECT_EQ(trace.comments[1].nextFrame, 2u);
  EXPECT_EQ(trace.comments[2].body().substr(0, 17), "modem: verdict 20");
  EXPECT_EQ(trace.comments[2].nextFrame, 3u);
}

TEST(TraceReader, NamesTheFileAndLineOfWhatIsNotAFrame) {
  // Each line breaks one field and leaves those before it valid, since the fields are read in
  // order and the first bad one is reported. The rate 4294967297 is 2^32 + 1 and would wrap to 1
  // in 32 bits; it is refused for having ten digits, where nine are the limit. The times
  // 1.0000000001 and 1234567890 likewise have one digit too many, after and before the point.
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"tx A5 57600", "expected a time in seconds such as 12.345678, found \"tx\""},
      {"0.5. tx A5 57600", "a time in seconds"},
      {".5 tx A5 57600", "a time in seconds"},
      {"-1.0 tx A5 57600", "a time in seconds"},
      {"1.0000000001 tx A5 57600", "a time in seconds"},  // finer than a nanosecond
      {"1234567890 tx A5 57600", "a time in seconds"},    // beyond the clock's range
      {"0.5 TX A5 57600", "expected the direction tx or rx, found \"TX\""},
      {"0.5", "expected the direction tx or rx, found the line's end"},
      {"0.5 rx 100 57600", "a byte in hexadecimal"},
      {"0.5 rx G1 57600", "a byte in hexadecimal"},
      {"0.5 rx 0x1 57600", "a byte in hexadecimal"},
      {"0.5 rx A5", "expected a bit rate in bits per second such as 57600, found the line's end"},
      {"0.5 rx A5 0", "a bit rate"},
      {"0.5 rx A5 57600bps", "a bit rate"},
      {"0.5 rx A5 4294967297", "a bit rate"},
      {"0.5 rx A5 57600 extra", "expected the line's end after the bit rate, found \"extra\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      // The bad line stands third, between good ones, so the expected line number proves that the
      // comment and the frame before it were counted.
      parseTrace(std::string("# header\n0.1 tx 00 9600\n") + c.line + "\n0.6 tx 00 9600\n",
                 "wire.txt");
      ADD_FAILURE() << "read without an error";
    } catch (const TraceError& error) {
      EXPECT_EQ(error.line(), 3u);
      const std::string what = error.what();
      // A search backwards from position 0 can match only at the start, so this checks that the
      // message begins with the name and line.
      EXPECT_EQ(what.rfind("wire.txt:3: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.expected), std::string::npos) << what;
    }
  }
}

TEST(TraceReader, ReadsWhatTheMachinesTraceWrites) {
  // The process id in the name keeps test processes running at the same time from writing to one
  // another's file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("kpz-trace-reader-" + std::to_string(::getpid()) + ".txt");
  {
    pc::Trace writer(path.string());
    writer.comment(0, "power on");
    // The three times try the rounding: 400 ns and 499 ns over a microsecond both go down, and 1
    // ns goes down to 0.
    writer.frame(659'279'400, pc::LineSide::kPc, 0xA5, 57600);
    writer.frame(62 * pc::kSecond + 815'683'499, pc::LineSide::kFar, 0x14, 115200);
    writer.frame(1, pc::LineSide::kFar, 0x0F, 9600);
    writer.flush();
  }
  const TraceFile trace = readTrace(path);
  // Removed before the checks, so that a failed assertion leaves no file behind.
  std::filesystem::remove(path);

  ASSERT_EQ(trace.frames.size(), 3u);
  // The writer rounds to the microsecond.
  EXPECT_EQ(trace.frames[0].end, 659'279 * kMicrosecond);
  EXPECT_EQ(trace.frames[0].direction, Direction::kTx);
  EXPECT_EQ(trace.frames[1].end, 62 * kSecond + 815'683 * kMicrosecond);
  EXPECT_EQ(trace.frames[1].direction, Direction::kRx);
  EXPECT_EQ(trace.frames[1].byte, 0x14);
  EXPECT_EQ(trace.frames[1].bitsPerSecond, 115200u);
  EXPECT_EQ(trace.frames[2].end, 0);
  EXPECT_EQ(trace.frames[2].byte, 0x0F);
  ASSERT_EQ(trace.comments.size(), 1u);
  EXPECT_EQ(trace.comments[0].body(), "power on");
  // A stamp of zero is still a time, unlike the nullopt of a comment without one.
  EXPECT_EQ(trace.comments[0].time, 0);
}

TEST(TraceReader, ReportsAFileThatCannotBeRead) {
  const auto path = std::filesystem::temp_directory_path() / "kpz-no-such-dir" / "t.txt";
  try {
    readTrace(path);
    ADD_FAILURE() << "read without an error";
  } catch (const TraceError& error) {
    EXPECT_EQ(error.line(), 0u);
    EXPECT_NE(std::string(error.what()).find("cannot open"), std::string::npos) << error.what();
  }
}

TEST(TraceReader, SplitsAModemTraceIntoItsSessions) {
  // kpz-modem counts each session from its own power-on.
  const TraceFile trace = parseTrace(
      "# 0.000000 session 1: modem powered on\n"
      "1.000000 tx A5 57600\n"
      "1.000174 rx 4B 57600\n"
      "# 2.000000 session 1: the other side closed the line\n"
      "# 0.000000 session 2: modem powered on\n"
      "0.500000 tx A5 57600\n"
      "# 0.600000 modem: wake-up sequence at 57600 bps\n");
  const std::vector<TraceFile> sessions = splitSessions(trace);
  // The opening comment of session 1 hands on nothing, because no frame or comment came before it;
  // otherwise an empty session would make three. The comment about the closed line also begins
  // with "session " but lacks the ending that opens one, so it stays in session 1.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].frames.size(), 2u);
  EXPECT_EQ(sessions[0].comments.size(), 2u);
  EXPECT_EQ(sessions[0].comments[1].nextFrame, 2u);
  ASSERT_EQ(sessions[1].frames.size(), 1u);
  EXPECT_EQ(sessions[1].frames[0].end, 500 * kMillisecond);
  ASSERT_EQ(sessions[1].comments.size(), 2u);
  EXPECT_EQ(sessions[1].comments[0].nextFrame, 0u);
  // In the whole trace this comment's nextFrame is 3; the splitter sets it anew from the frames of
  // the current session.
  EXPECT_EQ(sessions[1].comments[1].nextFrame, 1u) << "counted within its session";

  // A trace of kpz is one session, whatever its comments say.
  EXPECT_EQ(
      splitSessions(parseTrace("# 0.001010 UART divisor 2, 57600 bps\n0.5 tx 00 9600\n")).size(),
      1u);
}

// Gathers what a parser hands on, as a whole-trace read keeps it.
class Gathered : public TraceSink {
 public:
  void frame(const Frame& frame) override { trace.frames.push_back(frame); }
  void comment(Comment comment) override { trace.comments.push_back(std::move(comment)); }
  TraceFile trace;
};

// A failed ASSERT returns from this function only, so the caller goes on to its next piece size.
// SCOPED_TRACE adds the index to a failure's report.
void expectSameTrace(const TraceFile& got, const TraceFile& expected) {
  ASSERT_EQ(got.frames.size(), expected.frames.size());
  for (std::size_t i = 0; i < got.frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.frames[i].end, expected.frames[i].end);
    EXPECT_EQ(got.frames[i].byte, expected.frames[i].byte);
    EXPECT_EQ(got.frames[i].direction, expected.frames[i].direction);
    EXPECT_EQ(got.frames[i].bitsPerSecond, expected.frames[i].bitsPerSecond);
    EXPECT_EQ(got.frames[i].line, expected.frames[i].line);
  }
  ASSERT_EQ(got.comments.size(), expected.comments.size());
  for (std::size_t i = 0; i < got.comments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.comments[i].text, expected.comments[i].text);
    EXPECT_EQ(got.comments[i].time, expected.comments[i].time);
    EXPECT_EQ(got.comments[i].body(), expected.comments[i].body());
    EXPECT_EQ(got.comments[i].line, expected.comments[i].line);
    EXPECT_EQ(got.comments[i].nextFrame, expected.comments[i].nextFrame);
  }
}

TEST(TraceReader, FedInPiecesReadsAsTheWholeText) {
  // Lines ended by \n and \r\n, an empty one, and a last line with no end.
  const std::string text =
      "# 0.001010 UART divisor 2, 57600 bps\n"
      "0.659279 tx A5 57600\r\n"
      "\n"
      "0.661016 rx 4b 57600\n"
      "# a note without a time\r\n"
      "# 62.815509 modem: verdict 20\n"
      "62.9 rx 0 9600";
  const TraceFile whole = parseTrace(text);
  // Makes sure the reference holds the frames, so that the comparisons below cannot pass on two
  // empty traces.
  ASSERT_EQ(whole.frames.size(), 3u);
  // Pieces of 1 byte part every line, and \r from \n, so lines are put together from what was
  // kept; the first piece of 64 holds three whole lines and the start of a fourth.
  for (const std::size_t piece : {1u, 2u, 3u, 7u, 21u, 64u}) {
    SCOPED_TRACE(piece);
    Gathered gathered;
    TraceParser parser("pieces", gathered);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      parser.feed(std::string_view(text).substr(at, piece));
    }
    // Without this the last frame, which no newline follows, would stay in the parser and be
    // missing.
    parser.finish();
    expectSameTrace(gathered.trace, whole);
  }
}

TEST(TraceReader, ALineLongerThanAnyTraceLineFailsAsSoonAsItIsSeen) {
  const std::string longLine(kLongestLine + 1, '7');
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a line that goes on", "0.1 tx 00 9600\n" + longLine},
      {"a long line that ends", "0.1 tx 00 9600\n" + longLine + "\n0.2 tx 00 9600\n"},
      {"a long comment", "0.1 tx 00 9600\n# " + longLine + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gathered gathered;
    TraceParser parser("wire.txt", gathered);
    try {
      // Fed a piece at a time, it fails before the trace's end.
      for (std::size_t at = 0; at < c.text.size(); at += 1000) {
        parser.feed(std::string_view(c.text).substr(at, 1000));
      }
      ADD_FAILURE() << "read without an error";
    } catch (const TraceError& error) {
      EXPECT_EQ(error.line(), 2u);
      EXPECT_STREQ(error.what(), "wire.txt:2: a line longer than 8192 bytes: not a trace");
    }
  }
  // As long as the longest is fine.
  EXPECT_EQ(parseTrace("# " + std::string(kLongestLine - 2, 'x') + "\n").comments.size(), 1u);
}

TEST(TraceReader, SessionsGoOnOneByOneAsTheTraceIsRead) {
  const std::string text =
      "# 0.000000 session 1: modem powered on\n"
      "1.000000 tx A5 57600\n"
      "# 0.000000 session 2: modem powered on\n"
      "0.500000 tx A5 57600\n";
  std::vector<std::size_t> seen;
  std::size_t sessionsWhenTheSecondOpened = 0;
  SessionSplitter splitter([&](std::size_t number, TraceFile&& session) {
    seen.push_back(number);
    EXPECT_EQ(session.frames.size(), 1u);
  });
  TraceParser parser("t", splitter);
  const std::size_t secondStarts = text.find("# 0.000000 session 2");
  // The opening comment is 39 bytes with its newline, so 40 ends the line and leaves the first
  // byte of the next frame waiting in the parser.
  parser.feed(std::string_view(text).substr(0, secondStarts + 40));
  sessionsWhenTheSecondOpened = seen.size();
  parser.feed(std::string_view(text).substr(secondStarts + 40));
  // The parser finishes first because it may still hand on a last line, which has to reach the
  // splitter before the final session is closed.
  parser.finish();
  splitter.finish();
  EXPECT_EQ(sessionsWhenTheSecondOpened, 1u) << "the first session went on when the second opened";
  // The splitter counts from 0 in the order of the trace, whatever numbers the comments give.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(splitter.sessions(), 2u);
}

TEST(TraceReader, SessionsKeepOnlyTheFramesOfTheirWindow) {
  const std::string text =
      "0.000100 tx A5 115200\n"
      "# 0.000150 UART divisor 1, 115200 bps\n"
      "0.000200 rx 4B 115200\n"
      "0.000300 tx 01 115200\n";
  std::vector<TraceFile> sessions;
  SessionSplitter splitter(
      [&](std::size_t, TraceFile&& session) { sessions.push_back(std::move(session)); });
  // At 115200 bps a frame lasts about 86.8 µs. The one ending at 100 µs began near 13 µs, before
  // the window, and the one ending at 300 µs runs past 250; only the one from about 113 to 200 µs
  // fits.
  splitter.keepOnly({kMicrosecond * 100, kMicrosecond * 250});
  TraceParser parser("t", splitter);
  parser.feed(text);
  parser.finish();
  splitter.finish();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(sessions[0].frames.size(), 1u);
  EXPECT_EQ(sessions[0].frames[0].byte, 0x4B);
  EXPECT_EQ(sessions[0].frames[0].line, 3u) << "a frame kept keeps its line in the file";
  // The window drops frames only; comments are kept whatever their time.
  ASSERT_EQ(sessions[0].comments.size(), 1u);
  EXPECT_EQ(sessions[0].comments[0].nextFrame, 0u) << "counts the frames kept";
}

TEST(TraceReader, WindowHoldsWholeFramesOnly) {
  TimeWindow window;
  EXPECT_TRUE(window.wholeTrace());
  window.from = kMillisecond;
  window.to = 2 * kMillisecond;
  Frame frame;
  frame.bitsPerSecond = 100'000;  // 100 µs a frame
  // Both ends are inclusive: a frame ending at 1100 µs starts exactly at 1000 and one ending at
  // 2000 touches the other end, while a microsecond less or more puts either outside.
  for (const auto& [end, inside] : {std::pair{1'100 * kMicrosecond, true},
                                    {1'099 * kMicrosecond, false},
                                    {2'000 * kMicrosecond, true},
                                    {2'001 * kMicrosecond, false}}) {
    frame.end = end;
    EXPECT_EQ(window.holds(frame), inside) << end;
  }
}

TEST(TraceReader, FrameLastsTenBitTimes) {
  // Durations round to the nearest nanosecond: 1,041,666.67 goes up to 1,041,667, while 173,611.11
  // at 57600 bps goes down.
  EXPECT_EQ(frameDuration(9600), 1'041'667);  // ns
  EXPECT_EQ(frameDuration(57600), 173'611);
  EXPECT_EQ(frameDuration(115200), 86'806);
  Frame frame;
  frame.end = kSecond;
  frame.bitsPerSecond = 19200;
  EXPECT_EQ(frameStart(frame), kSecond - 520'833);
}

}  // namespace
}  // namespace kpz::trace
