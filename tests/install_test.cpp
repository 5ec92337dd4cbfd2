// What `cmake --install` puts in place: the three programs, their man pages,
// and the bash completion that each program's name finds, which completes
// options, fault names and serial devices from the programs themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_program.h"

#if defined(KPZ_TRACE_BINARY) && defined(KPZ_MODEM_BINARY)

namespace kpz::testing {
namespace {

namespace fs = std::filesystem;

// What bash's programmable completion offers for `words`, the last being the
// word completed, with the completion script at `script` loaded: the
// candidates, each followed by "|".
std::string completions(const fs::path& script, const std::vector<std::string>& words) {
  std::vector<std::string> arguments{
      "-c",
      "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _kpz_complete; "
      "for word in \"${COMPREPLY[@]}\"; do printf '%s|' \"$word\"; done",
      script.string()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  const ProgramRun run = runProgram("/bin/bash", arguments);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

TEST(Install, PutsTheProgramsTheirPagesAndTheirCompletionInPlace) {
  ScratchDirectory prefix;
  const ProgramRun install = runProgram(
      KPZ_CMAKE_COMMAND, {"--install", KPZ_BUILD_DIR, "--prefix", prefix.path().string()});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  for (const char* program : {"kpz", "kpz-modem", "kpz-trace"}) {
    SCOPED_TRACE(program);
    EXPECT_TRUE(fs::exists(prefix.path() / "bin" / program));
    EXPECT_TRUE(fs::exists(prefix.path() / "share/man/man1" / (std::string(program) + ".1")));
    EXPECT_TRUE(fs::exists(prefix.path() / "share/bash-completion/completions" / program));
  }

  const fs::path script = prefix.path() / "share/bash-completion/completions/kpz";
  const std::string kpz = (prefix.path() / "bin/kpz").string();
  const std::string modem = (prefix.path() / "bin/kpz-modem").string();
  const std::string trace = (prefix.path() / "bin/kpz-trace").string();
  const struct {
    std::vector<std::string> words;
    std::string offered;
  } cases[] = {
      {{kpz, "--li"}, "--line=|"},
      {{kpz, "--modem-fault", "=", "xoff"}, "xoff-hold|xoff-near-end|"},
      {{kpz, "--modem-fault", "=", "check"}, "check-byte=|"},
      {{modem, "--fault", "=", "early"}, "early-success|"},  // from kpz beside it
      {{kpz, "--line", "=", "mod"}, "modem|"},
      {{kpz, "--line", "=", "/dev/null"}, ""},  // no terminal
      {{kpz, "--line", "=", "/dev/tty0"}, ""},  // a console, which kpz refuses
      {{kpz, "--uart", "=", "16"}, "16450|16550|"},
      {{modem, "--on"}, "--once|"},
      {{trace, "s"}, "summary|"},
      {{trace, "summary", "x.txt", "--js"}, "--json|"},
      {{trace, "plot", "x.txt", "--ou"}, "--output=|"},  // the long name of "-o, --output=FILE"
      {{kpz, "--he"}, "--help|"},                        // of "-h, --help"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(completions(script, c.words), c.offered);
  }
}

}  // namespace
}  // namespace kpz::testing

#endif
