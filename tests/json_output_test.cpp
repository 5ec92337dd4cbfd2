// Every JSON document the programs write is valid UTF-8 JSON, also when what
// it tells of (a trace's comment, a device path) holds bytes that are not
// UTF-8. Python's own decoder and JSON parser judge, strictly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_program.h"

#ifdef KPZ_TRACE_BINARY

namespace kpz::testing {
namespace {

namespace fs = std::filesystem;

// Bytes that are no UTF-8: a Latin-1 letter, a lone continuation byte, an
// overlong slash, a surrogate, a byte never used; and real UTF-8 beside them.
const std::string kNotUtf8 = "caf\xe9 \x80 \xc0\xaf \xed\xa0\x80 \xff, \xc3\xa9t\xc3\xa9";

// Python's verdict on a file: decoded as UTF-8 (errors are errors), then
// parsed as JSON; the exit code is 0 when both pass.
ProgramRun judge(const fs::path& file) {
  return runProgram("/usr/bin/env", {"python3", "-c",
                                     "import json, sys\n"
                                     "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                                     "told = json.dumps(json.loads(text), ensure_ascii=False)\n"
                                     "print('\\ufffd' in told and '\\u00e9t\\u00e9' in told)\n",
                                     file.string()});
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(JsonOutput, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  ScratchDirectory dir;
  dir.write("odd.trace", "# 0.000000 modem: " + kNotUtf8 +
                             "\n"
                             "0.001000 tx A5 57600\n");
  const fs::path device = dir.path() / ("tty-" + kNotUtf8);

  const struct {
    const char* what;
    std::string binary;
    std::vector<std::string> arguments;
    std::string writes;  // the file the JSON is in; empty: standard output
  } cases[] = {
      {"kpz-trace summary --json",
       KPZ_TRACE_BINARY,
       {"summary", "--json", (dir.path() / "odd.trace").string()},
       ""},
      {"the run's summary naming the device",
       KPZ_BINARY,
       {"--line=" + device.string(), "--test-firmware", "--summary=" + (dir.path() / "unit.json").string(), "/p"},
       "unit.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = runProgram(c.binary, c.arguments);
    if (c.writes.empty()) {
      dir.write("out.json", run.out);
    }
    const fs::path written = dir.path() / (c.writes.empty() ? "out.json" : c.writes);
    ASSERT_TRUE(fs::exists(written));
    const ProgramRun verdict = judge(written);
    EXPECT_EQ(verdict.exitCode, 0) << verdict.err << readFile(written);
    EXPECT_EQ(verdict.out, "True\n") << readFile(written);
  }
}

}  // namespace
}  // namespace kpz::testing

#endif
