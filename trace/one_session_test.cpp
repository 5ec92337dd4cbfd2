/*
 * Holds two ways of dividing a trace into sessions against each other: splitSessions on the parsed
 * whole, which serves as the reference, and OneSession fed by the parser as it reads. Each text is
 * read anew for each session number, and Taken records what gets through.
 */
#include "trace/one_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpz::trace {
namespace {

// What one session hands on, in file order.
class Taken : public TraceSink {
 public:
  // The end is enough to tell frames apart, as no two frames of one case share it.
  void frame(const Frame& frame) override { ends.push_back(frame.end); }
  void comment(Comment comment) override { comments.push_back(comment.text); }
  std::vector<Nanoseconds> ends;
  std::vector<std::string> comments;
};

// Each session read alone hands on what the whole trace's split holds of it,
// and the count of sessions agrees.
TEST(OneSession, TellsTheSessionsAsTheSplitDoes) {
  // The cases vary what precedes an opening comment. As the very first thing read it opens no
  // further session; after a frame or another comment it does, so those cases have two sessions
  // although only one is announced.
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"a kpz trace", "# 0.001010 UART divisor 2, 57600 bps\n0.5 tx 00 9600\n"},
      {"two sessions",
       "# 0.000000 session 1: modem powered on\n1.0 tx A5 57600\n"
       "# 2.000000 session 1: the other side closed the line\n"
       "# 0.000000 session 2: modem powered on\n0.5 tx A5 57600\n0.6 rx 4B 57600\n"},
      {"frames before the first session",
       "0.2 tx 01 9600\n# 0.000000 session 1: modem powered on\n1.0 tx A5 57600\n"},
      {"a comment before the first session",
       "# 0.000000 modem: listening\n# 0.000000 session 1: modem powered on\n1.0 tx A5 57600\n"},
      {"an empty session between two",
       "# 0.000000 session 1: modem powered on\n1.0 tx A5 57600\n"
       "# 0.000000 session 2: modem powered on\n"
       "# 0.000000 session 3: modem powered on\n0.5 rx 4B 57600\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TraceFile> split = splitSessions(parseTrace(c.text));
    // Goes one past the last session on purpose: that number must hand on nothing, and the count
    // must still be right.
    for (std::size_t wanted = 0; wanted <= split.size(); ++wanted) {
      SCOPED_TRACE(wanted);
      Taken taken;
      OneSession one(wanted, taken);
      TraceParser parser("t", one);
      parser.feed(c.text);
      parser.finish();
      // Counts the last session, so it comes after the parser has finished. An empty text thus
      // counts as one session.
      one.finish();
      EXPECT_EQ(one.sessions(), split.size());
      std::vector<Nanoseconds> ends;
      std::vector<std::string> comments;
      // For the number past the end the expected lists stay empty.
      if (wanted < split.size()) {
        for (const Frame& frame : split[wanted].frames) {
          ends.push_back(frame.end);
        }
        for (const Comment& comment : split[wanted].comments) {
          comments.push_back(comment.text);
        }
      }
      EXPECT_EQ(taken.ends, ends);
      EXPECT_EQ(taken.comments, comments);
    }
  }
}

}  // namespace
}  // namespace kpz::trace
