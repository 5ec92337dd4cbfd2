#include "host/cli/trace_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpz::host {
namespace {

TEST(TraceOptions, ReadsEachCommandWithItsOptions) {
  TraceOptionsResult result = parseTraceOptions({"summary", "t.txt", "--json"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.command, TraceCommand::kSummary);
  EXPECT_EQ(result.options.input, "t.txt");
  EXPECT_TRUE(result.options.json);
  EXPECT_TRUE(result.options.window.wholeTrace());

  result = parseTraceOptions({"plot", "t.txt", "-o", "out.svg", "--from=2.35", "--to=2.45"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.command, TraceCommand::kPlot);
  EXPECT_EQ(result.options.output, "out.svg");
  EXPECT_EQ(result.options.window.from, 2'350'000'000);
  EXPECT_EQ(result.options.window.to, 2'450'000'000);

  result = parseTraceOptions({"--session=2", "vcd", "--output=-", "m.txt"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.command, TraceCommand::kVcd);
  EXPECT_EQ(result.options.output, "-");
  EXPECT_EQ(result.options.session, 2u);
  EXPECT_EQ(result.options.input, "m.txt");

  EXPECT_TRUE(parseTraceOptions({"--help"}).options.help);
  EXPECT_TRUE(parseTraceOptions({"--version"}).options.version);
}

TEST(TraceOptions, RefusesWhatItCannotDo) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{}, "no command"},
      {{"draw", "t.txt"}, "unknown command 'draw'"},
      {{"summary"}, "summary needs a trace file"},
      {{"summary", "a.txt", "b.txt"}, "more than one trace file"},
      {{"plot", "t.txt"}, "plot needs -o FILE"},
      {{"vcd", "t.txt", "-o"}, "-o needs a file name"},
      {{"summary", "t.txt", "-o", "x"}, "summary writes to standard output"},
      {{"summary", "t.txt", "--from=1"}, "summary covers the whole trace"},
      {{"plot", "t.txt", "-o", "x.svg", "--json"}, "--json is for summary"},
      {{"plot", "t.txt", "-o", "x.svg", "--from=1.5s"}, "--from takes seconds"},
      {{"plot", "t.txt", "-o", "x.svg", "--from=3", "--to=2"}, "the window is empty"},
      {{"summary", "t.txt", "--session=0"}, "--session takes a session number"},
      {{"summary", "t.txt", "--fast"}, "unknown option '--fast'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const TraceOptionsResult result = parseTraceOptions(c.arguments);
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("Try 'kpz-trace --help'."), std::string::npos);
  }
}

}  // namespace
}  // namespace kpz::host
