// kpz built with one modem code byte changed: every run ends at the image check
// with status 30, whatever the switches said, before the prompt, the hooks or
// the serial line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/download_support.h"

namespace kpz::testing {
namespace {

#ifdef KPZ_CORRUPT_BINARY

constexpr const char* kCorrupted = "  ERROR(30) Modem code is corrupted\nProgram terminated\n";

// No keys: were the settings prompt reached, its key wait could never be
// answered and the machine would say so on standard error.
KpzRun runCorrupt(std::vector<std::string> arguments) {
  return runKpz(std::move(arguments), "", nullptr, KPZ_CORRUPT_BINARY);
}

TEST(CorruptImage, EndsWithStatus30BeforeAnythingIsSent) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool onlyTheError;  // nothing else printed
  } cases[] = {
      {"quiet", {"/Q"}, true},
      {"quiet, prompt skipped", {"/Q", "/P"}, true},
      {"display on", {}, false},
      {"after a bad switch", {"/Z"}, true},
  };
  for (const auto& [name, arguments, onlyTheError] : cases) {
    SCOPED_TRACE(name);
    const KpzRun result = runCorrupt(arguments);
    EXPECT_EQ(result.run.exitCode, 30);
    EXPECT_EQ(result.run.err, "");
    if (onlyTheError) {
      EXPECT_EQ(result.run.out, kCorrupted);
    } else {
      EXPECT_TRUE(
          result.run.out.ends_with(std::string("\nValidation sequence started...\n") + kCorrupted))
          << result.run.out;
    }
    EXPECT_TRUE(result.trace.empty()) << result.trace.size() << " frames on the line";
  }
}

#endif

}  // namespace
}  // namespace kpz::testing
