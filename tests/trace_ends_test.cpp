// A trace's last line tells when and how the run ended, so that a trace that
// ends in a long silence is not read as a download that went well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/download_support.h"

namespace kpz::testing {
namespace {

TEST(TraceEnds, TheLastLineTellsHowTheRunEnded) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string keys;
    int exitCode;
    std::string lastLine;  // the closing comment, after its time stamp
  } cases[] = {
      {"a download that went well",
       {},
       "y",
       0,
       "kpz: run ended, exit 0: status 20 (Modem reports successful download!)"},
      {"a silent modem",
       {"--modem-fault=silent", "/p"},
       "",
       15,
       "kpz: run ended, exit 15: status 15 (ERROR(15) Handshake failed)"},
      {"no reports after the erase started",
       {"--modem-fault=modem-verdict=none", "/p"},
       "",
       13,
       "kpz: run ended, exit 13: status 13 (ERROR(13) Modem not responding)"},
      {"input ended at the prompt", {}, "", 66, "kpz: run ended, exit 66: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KpzRun run = runKpz(c.arguments, c.keys);
    EXPECT_EQ(run.run.exitCode, c.exitCode) << run.run.err;
    ASSERT_FALSE(run.traceComments.empty());
    const trace::Comment& last = run.traceComments.back();
    EXPECT_TRUE(last.body().starts_with(c.lastLine)) << last.text;
    // It is the trace's last line, stamped no earlier than its last frame.
    EXPECT_TRUE(run.traceText.ends_with(last.text + "\n"));
    ASSERT_TRUE(last.time.has_value());
    if (!run.trace.empty()) {
      EXPECT_GE(*last.time, run.trace.back().end);
    }
  }
}

}  // namespace
}  // namespace kpz::testing
