/*
 * Feeds argument lists to parseTraceOptions and checks what comes back: the first test looks at
 * the fields that good command lines fill, the second at the exit code and message of bad ones.
 * The file names in the arguments are only compared as strings.
 */
#include "host/cli/trace_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpz::host {
namespace {

TEST(TraceOptions, ReadsEachCommandWithItsOptions) {
  TraceOptionsResult result = parseTraceOptions({"summary", "t.txt", "--json"});
  // ASSERT, since the fields below mean nothing once parsing has failed: an error result carries
  // default options.
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.command, TraceCommand::kSummary);
  EXPECT_EQ(result.options.input, "t.txt");
  EXPECT_TRUE(result.options.json);
  EXPECT_TRUE(result.options.window.wholeTrace());

  result = parseTraceOptions({"plot", "t.txt", "-o", "out.svg", "--from=2.35", "--to=2.45"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.command, TraceCommand::kPlot);
  EXPECT_EQ(result.options.output, "out.svg");
  // Times are held in whole nanoseconds, so 2.35 s is compared exactly as 2,350,000,000.
  EXPECT_EQ(result.options.window.from, 2'350'000'000);
  EXPECT_EQ(result.options.window.to, 2'450'000'000);

  // An option may come before the command, and options may stand between the two operands: vcd is
  // still the first operand and m.txt the second.
  result = parseTraceOptions({"--session=2", "vcd", "--output=-", "m.txt"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.command, TraceCommand::kVcd);
  EXPECT_EQ(result.options.output, "-");
  EXPECT_EQ(result.options.session, 2u);
  EXPECT_EQ(result.options.input, "m.txt");

  // The same options, with each value as a separate argument instead of after '='.
  result = parseTraceOptions(
      {"plot", "--output", "x.svg", "--from", "1", "--to", "2", "--session", "3", "t.txt"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.options.output, "x.svg");
  EXPECT_EQ(result.options.window.from, 1'000'000'000);
  EXPECT_EQ(result.options.window.to, 2'000'000'000);
  EXPECT_EQ(result.options.session, 3u);
  EXPECT_EQ(result.options.input, "t.txt");

  // "-" is standard input, and after -- a name that looks like an option is a file.
  EXPECT_EQ(parseTraceOptions({"summary", "-"}).options.input, "-");
  EXPECT_EQ(parseTraceOptions({"summary", "--", "-odd.txt"}).options.input, "-odd.txt");

  // No command or file here: help and version return before the operands are counted.
  EXPECT_TRUE(parseTraceOptions({"-h"}).options.help);
  EXPECT_TRUE(parseTraceOptions({"--help"}).options.help);
  EXPECT_TRUE(parseTraceOptions({"--version"}).options.version);
}

TEST(TraceOptions, RefusesWhatItCannotDo) {
  // Each message is only the start of the expected text, without the program's name. Some cases
  // reach the same refusal in different ways, such as --output at the end of the line and
  // --output= with nothing after it.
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
      {{"summary", "t.txt", "-x"}, "unknown option '-x'"},
      {{"summary", "t.txt", "--json=1"}, "unknown option '--json=1'"},
      {{"plot", "t.txt", "-o=x.svg"}, "unknown option '-o=x.svg'"},
      {{"plot", "t.txt", "--output"}, "--output needs a file name"},
      {{"plot", "t.txt", "--output="}, "--output needs a file name"},
      {{"plot", "t.txt", "-o", "x.svg", "--to"}, "--to takes seconds since power-on such as 2.35"},
      {{"plot", "t.txt", "-o", "x.svg", "--from="}, "--from takes seconds"},
      {{"summary", "t.txt", "--from=0"}, "summary covers the whole trace"},
      {{"summary", "t.txt", "--session"}, "--session takes a session number from 1"},
      {{"summary", "t.txt", "--session", "x"}, "--session takes a session number from 1, not 'x'"},
  };
  for (const auto& c : cases) {
    // Names the arguments in a failure, since the cases share these lines.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const TraceOptionsResult result = parseTraceOptions(c.arguments);
    EXPECT_EQ(result.exitCode, 64);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(result.error.rfind(std::string("kpz-trace: ") + c.message, 0), 0u) << result.error;
    EXPECT_NE(result.error.find("Try 'kpz-trace --help'."), std::string::npos);
  }
}

}  // namespace
}  // namespace kpz::host
