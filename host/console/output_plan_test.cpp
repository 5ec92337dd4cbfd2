/*
 * Checks how a host's terminals, TERM, NO_COLOR and raw flag turn into an OutputPlan, and the
 * cursor addressing decision beneath it. The first two tests pass in their own description
 * function, so the installed terminfo can't change their results; the last asks the real database.
 * Table rows run under SCOPED_TRACE, so a failure names its row.
 */
#include "host/console/output_plan.h"

#include <gtest/gtest.h>

namespace kpz::host {
namespace {

TEST(OutputPlan, TheScreenIsTheTerminalWhereverStandardOutputGoes) {
  using Out = StandardOutputForm;
  using Screen = ScreenForm;
  struct Case {
    const char* name;
    // Filled by position: standard output is a terminal, a controlling terminal exists, TERM,
    // NO_COLOR, raw output. Swapping the two leading flags in HostOutput would still compile and
    // change what the rows mean.
    HostOutput host;
    Out standardOutput;
    Screen screen;
    bool screenIsStandardOutput;
  };
  const Case cases[] = {
      {"at a terminal",
       {true, true, "xterm-256color", "", false},
       Out::kConsole,
       Screen::kTerminal,
       true},
      {"at a terminal, raw",
       {true, true, "xterm", "", true},
       Out::kConsole,
       Screen::kTerminal,
       true},
      {"at a dumb terminal", {true, true, "dumb", "", false}, Out::kLog, Screen::kInLog, true},
      {"at a dumb terminal, raw",
       {true, true, "dumb", "", true},
       Out::kConsole,
       Screen::kTerminal,
       true},
      {"TERM unset", {true, false, "", "", false}, Out::kLog, Screen::kInLog, true},
      {"> file at a terminal",
       {false, true, "xterm", "", false},
       Out::kLog,
       Screen::kTerminal,
       false},
      {"> file at a dumb terminal",
       {false, true, "dumb", "", false},
       Out::kLog,
       Screen::kTerminalLog,
       false},
      {"> file, raw, at a terminal",
       {false, true, "xterm", "", true},
       Out::kRaw,
       Screen::kTerminal,
       false},
      {"CI job", {false, false, "", "", false}, Out::kLog, Screen::kInLog, false},
      {"CI job, raw", {false, false, "xterm", "", true}, Out::kRaw, Screen::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no description to go by, the family prefixes decide: "xterm-256color" starts with
    // "xterm" and so addresses the cursor.
    const OutputPlan plan =
        planOutput(c.host, [](std::string_view) -> std::optional<bool> { return std::nullopt; });
    EXPECT_EQ(plan.standardOutput, c.standardOutput);
    EXPECT_EQ(plan.screen, c.screen);
    EXPECT_EQ(plan.screenIsStandardOutput, c.screenIsStandardOutput);
    EXPECT_TRUE(plan.colour);
  }
  // The rows above leave NO_COLOR empty and expect colour; a value that isn't empty turns it off.
  EXPECT_FALSE(planOutput({true, true, "xterm", "1", false}).colour);
}

TEST(OutputPlan, KnowsWhichTerminalsTakeCursorAddressing) {
  // The host's descriptions: one with cursor addressing, and two without it,
  // one of them of a family that takes it elsewhere.
  const auto described = [](std::string_view term) -> std::optional<bool> {
    // No family prefix matches this name, so a true result can come only from the description.
    if (term == "sun-color") {
      return true;
    }
    // "xterm-nocup" starts with a known family, so its false shows that the description wins over
    // the prefix.
    if (term == "glasstty" || term == "xterm-nocup") {
      return false;
    }
    return std::nullopt;
  };
  struct Case {
    const char* term;
    bool addresses;
  };
  // "vt100" passes through the prefix "vt1". "dumb", "unknown" and the empty name are refused
  // before the description is asked.
  const Case cases[] = {{"xterm", true},        {"xterm-256color", true},
                        {"screen.xterm", true}, {"tmux-256color", true},
                        {"linux", true},        {"vt100", true},
                        {"sun-color", true},    {"dumb", false},
                        {"unknown", false},     {"", false},
                        {"emacs", false},       {"adm3a", false},
                        {"glasstty", false},    {"xterm-nocup", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(termAddressesCursor(c.term, described), c.addresses);
  }
}

// The host's own terminfo database, as every Debian system has it (ncurses-base).
TEST(OutputPlan, ReadsTheTerminfoDescription) {
  EXPECT_EQ(terminfoCursorAddressing("xterm"), std::optional<bool>(true));
  EXPECT_EQ(terminfoCursorAddressing("dumb"), std::optional<bool>(false));
  // No entry must give nullopt, not false: a false would end the decision before the families are
  // tried.
  EXPECT_EQ(terminfoCursorAddressing("no-such-terminal"), std::nullopt);
}

}  // namespace
}  // namespace kpz::host
