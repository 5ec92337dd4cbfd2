// kpz on a terminal (a pty): the credits screen drawn with colours, positions
// and glyphs, keys taken raw, and the terminal given back exactly as it was
// found, on a normal end and when a signal ends the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/terminal_run.h"

namespace kpz::testing {
namespace {

TEST(KpzTerminal, DrawsTheCreditsScreenAndGivesTheTerminalBack) {
  TerminalRun run({"--fast", "/mrk"});
  ASSERT_TRUE(run.readUntil("Hit any key..."));
  const std::string& shown = run.shown();
  // Black background, cleared; each line at its place in its colours.
  EXPECT_NE(shown.find("\x1b[0;37;40m\x1b[2J\x1b[H"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[1;20H\x1b[0;96;45mMarrick Modem Software Downloader"),
            std::string::npos);
  EXPECT_NE(shown.find("\x1b[2;33H\x1b[0;97;41m Version 1.00 "), std::string::npos);
  EXPECT_NE(shown.find("\x1b[7;8H\x1b[0;93;40mDesign, Coding"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[9;8H\x1b[0;32;40mSystem level"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[11;8H\x1b[0;91;40mMiddle Management"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[25;2H\x1b[0;97;40mHit any key..."), std::string::npos);
  run.type("k");
  EXPECT_EQ(run.exitCode(), 3);
  EXPECT_NE(run.shown().find("\x1b[0m\x1b[2J\x1b[H"), std::string::npos) << "text mode restored";
  EXPECT_NE(run.shown().find(" OK\r\n"), std::string::npos);
  run.expectModesAsFound();
}

TEST(KpzTerminal, KeysAreRawAndCtrlCAtThePromptIsDiscarded) {
  TerminalRun run({"--fast"});
  ASSERT_TRUE(run.readUntil("(Y/N) : "));
  run.type("x\x03");  // no echo; Ctrl-C reaches the break handler, the run goes on
  run.type("n");
  EXPECT_EQ(run.exitCode(), 1);
  const std::string& shown = run.shown();
  const std::size_t prompt = shown.find("(Y/N) : ");
  EXPECT_EQ(shown.substr(prompt + 8, 3), "N\r\n") << "only the answer is echoed";
  EXPECT_NE(shown.find("Download Aborted by User"), std::string::npos);
  run.expectModesAsFound();
}

TEST(KpzTerminal, ASignalFromOutsideEndsTheRunAndGivesTheTerminalBack) {
  for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(number);
    TerminalRun run({"--fast", "/mrk"});
    ASSERT_TRUE(run.readUntil("Hit any key..."));
    run.signal(number);
    EXPECT_EQ(run.exitCode(), 128 + number);
    run.expectModesAsFound();
    EXPECT_NE(run.shown().find("\x1b[0m"), std::string::npos) << "colours given back";
  }
}

// The trace fails in the middle of the loader, while the stages keep the
// cursor hidden: the terminal gets its modes and its cursor back.
TEST(KpzTerminal, AnUnwritableTraceGivesTheCursorBack) {
  TerminalRun run({"--fast", "--trace=/dev/full", "/p"});
  EXPECT_EQ(run.exitCode(), 74);
  const std::string& shown = run.shown();
  const std::size_t hidden = shown.find("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos) << "the loader's stage hides the cursor";
  EXPECT_NE(shown.find("\x1b[?25h", hidden), std::string::npos) << "and it comes back";
  EXPECT_NE(shown.find("cannot write trace file /dev/full"), std::string::npos);
  run.expectModesAsFound();
}

bool hasRendition(const std::string& shown) {
  // Select Graphic Rendition: CSI, parameters, "m".
  for (std::size_t at = shown.find("\x1b["); at != std::string::npos;
       at = shown.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < shown.size() &&
           (std::isdigit(static_cast<unsigned char>(shown[end])) != 0 || shown[end] == ';')) {
      ++end;
    }
    if (end < shown.size() && shown[end] == 'm') {
      return true;
    }
  }
  return false;
}

// Standard output redirected: the screen stays on the terminal, as a PC's
// monitor does, and the key comes from there; the file gets the program's
// standard output alone.
TEST(KpzTerminal, TheScreenStaysOnTheTerminalWhenStandardOutputIsRedirected) {
  TerminalRunOptions how;
  how.standardOutputToPipe = true;
  TerminalRun run({"--fast", "/mrk"}, how);
  ASSERT_TRUE(run.readUntil("Hit any key..."));
  EXPECT_NE(run.shown().find("\x1b[1;20H\x1b[0;96;45mMarrick Modem Software Downloader"),
            std::string::npos);
  run.type("k");
  EXPECT_EQ(run.exitCode(), 3);
  EXPECT_EQ(run.output(), " OK\n");
  EXPECT_EQ(run.shown().find(" OK"), std::string::npos);
  run.expectModesAsFound();
}

// The prompt reaches the log while the program waits for the answer, so that
// `kpz | tee` shows it; the answer is typed and echoed on the terminal.
TEST(KpzTerminal, ThePromptReachesTheLogBeforeTheAnswer) {
  TerminalRunOptions how;
  how.standardOutputToPipe = true;
  TerminalRun run({"--fast"}, how);
  ASSERT_TRUE(run.readOutputUntil("DOWNLOAD USING THESE SETTINGS? (Y/N) : "));
  run.type("n");
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_NE(run.output().find("(Y/N) : \nDownload Aborted by User\n"), std::string::npos)
      << run.output();
  EXPECT_EQ(run.shown(), "N") << "the echo is drawn on the screen";
}

TEST(KpzTerminal, NoColorDrawsTheScreenWithoutColours) {
  TerminalRunOptions how;
  how.environment = {{"TERM", "xterm"}, {"NO_COLOR", "1"}};
  TerminalRun run({"--fast", "/mrk"}, how);
  ASSERT_TRUE(run.readUntil("Hit any key..."));
  run.type("k");
  EXPECT_EQ(run.exitCode(), 3);
  EXPECT_NE(run.shown().find("\x1b[1;20HMarrick Modem Software Downloader"), std::string::npos)
      << "still in its place";
  EXPECT_FALSE(hasRendition(run.shown())) << run.shown();
  run.expectModesAsFound();
}

// A terminal that takes no cursor addressing gets the log: the screen's text
// as lines, and not one escape sequence.
TEST(KpzTerminal, ADumbTerminalGetsTheLog) {
  for (const char* term : {"dumb", ""}) {
    SCOPED_TRACE(term);
    TerminalRunOptions how;
    how.environment = {{"TERM", term}};
    TerminalRun run({"--fast", "/mrk"}, how);
    ASSERT_TRUE(run.readUntil("Hit any key..."));
    run.type("k");
    EXPECT_EQ(run.exitCode(), 3);
    EXPECT_EQ(run.shown().find('\x1b'), std::string::npos) << run.shown();
    EXPECT_NE(run.shown().find(std::string(19, ' ') + "Marrick Modem Software Downloader\r\n"),
              std::string::npos);
    EXPECT_NE(run.shown().find("\r\n OK\r\n"), std::string::npos) << run.shown();
    run.expectModesAsFound();
  }
}

}  // namespace
}  // namespace kpz::testing
