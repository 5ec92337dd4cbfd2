// What a person at the bench and a CI job see of a real-time download over a
// pty: the way out while the keyboard is locked, and a log that shows the run
// as it goes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/realtime/child_process.h"
#include "tests/terminal_run.h"

namespace kpz::testing {
namespace {

#ifdef KPZ_MODEM_BINARY

// The pty that kpz-modem prints as its first line.
std::string ptyOf(ChildProcess& modem) {
  modem.readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }, 10);
  return modem.out.substr(0, modem.out.find('\n'));
}

constexpr const char* kHint = "press Ctrl-C 3 times within 2 seconds to stop";

// Ctrl-C reaches the program's keyboard handler, which swallows it; the
// first tells the user how to get out, and three within two seconds end the
// run as SIGINT does: the terminal given back, the half-written flash named,
// 130.
TEST(LockedKeyboardRealTime, ThreeCtrlCEndTheRunAsSigintDoes) {
  ChildProcess modem(KPZ_MODEM_BINARY, {"--pty", "--once"});
  const std::string pty = ptyOf(modem);
  ASSERT_FALSE(pty.empty());
  TerminalRun run({"--test-firmware", "--line=" + pty, "/b=115200", "/p"});
  ASSERT_TRUE(run.readUntil("  Transmitting Loader...")) << run.shown();
  run.type("\x03");
  ASSERT_TRUE(run.readUntil(kHint)) << run.shown();
  EXPECT_NE(run.shown().find(std::string("\r\x1b[Kkpz: the keyboard is locked")), std::string::npos)
      << "the hint goes in on a line of its own";
  run.type("\x03\x03");
  EXPECT_EQ(run.exitCode(), 130);
  const std::string& shown = run.shown();
  EXPECT_EQ(shown.find(kHint), shown.rfind(kHint)) << "one hint for the burst";
  EXPECT_NE(shown.find("kpz: stopped by signal 2"), std::string::npos) << shown;
  EXPECT_NE(shown.find("kpz: warning: stopped while"), std::string::npos) << shown;
  run.expectModesAsFound();
  EXPECT_EQ(modem.wait(20), 0) << modem.err;
}

// Standard output through a pipe, as `kpz | tee` or a CI job has it: the
// progress lines arrive while the image is on its way, and a run stopped in
// the middle says how far the image got.
TEST(LogRealTime, ProgressLinesArriveAsTheImageGoes) {
  ChildProcess modem(KPZ_MODEM_BINARY, {"--pty", "--once"});
  const std::string pty = ptyOf(modem);
  ASSERT_FALSE(pty.empty());
  ChildProcess kpz(KPZ_BINARY, {"--test-firmware", "--line=" + pty, "/b=115200", "/p"});
  ASSERT_TRUE(kpz.readUntil(
      [](const std::string& out) {
        return out.find("  Modem code: 10% sent") != std::string::npos;
      },
      60))
      << kpz.out << kpz.err;
  EXPECT_EQ(kpz.out.find("Modem Calculating CRC...\n\n"), std::string::npos) << "still on its way";
  kpz.signal(SIGTERM);
  EXPECT_EQ(kpz.wait(30), 128 + SIGTERM);
  const std::size_t last = kpz.out.rfind("  Modem code: ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(kpz.out.find("of 323,714 bytes), stopped\n", last), std::string::npos) << kpz.out;
  EXPECT_EQ(modem.wait(20), 0) << modem.err;
}

#endif  // KPZ_MODEM_BINARY

}  // namespace
}  // namespace kpz::testing
