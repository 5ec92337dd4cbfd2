// kpz-modem on a new pty: the path it prints is a terminal the modem answers
// on, a session ends when the other side closes it, and a stop signal ends
// the program cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/realtime/child_process.h"
#include "tests/run_program.h"
#include "wire/contract.h"

namespace kpz::testing {
namespace {

#ifdef KPZ_MODEM_BINARY

TEST(DeviceModemTest, StopSignalsEndItCleanly) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    ChildProcess modem(KPZ_MODEM_BINARY, {"--pty"});
    const std::string path = ptyPath(modem);
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    modem.signal(signalNumber);
    EXPECT_EQ(modem.wait(10), 0);
    EXPECT_EQ(modem.err, "");
    EXPECT_EQ(modem.out, path + "\n");  // the path, one line, and nothing else
  }
}

TEST(DeviceModemTest, AnswersTheWakeUpAndEndsWhenTheOtherSideCloses) {
  ChildProcess modem(KPZ_MODEM_BINARY, {"--pty", "--once"});
  const std::string path = ptyPath(modem);
  const int line = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  termios settings{};
  ASSERT_EQ(::tcgetattr(line, &settings), 0);
  cfmakeraw(&settings);
  cfsetspeed(&settings, B57600);
  ASSERT_EQ(::tcsetattr(line, TCSANOW, &settings), 0);

  const auto& wakeUp = wire::wakeUpSequence;
  ASSERT_EQ(::write(line, wakeUp.data(), wakeUp.size()), static_cast<ssize_t>(wakeUp.size()));
  pollfd watch{line, POLLIN, 0};
  ASSERT_GT(::poll(&watch, 1, 10000), 0) << "no answer to the wake-up sequence";
  std::uint8_t answer = 0;
  ASSERT_EQ(::read(line, &answer, 1), 1);
  EXPECT_EQ(answer, wire::signOnValues[0]);  // the boot firmware's sign-on

  ::close(line);
  EXPECT_EQ(modem.wait(10), 0) << modem.err;
}

// With standard output closed the pty's path cannot be shown, and a modem no
// one can find would wait for ever: it says so and ends. Nothing it opens
// (the pty, the real-time loop's wake pipe) takes descriptor 1 and swallows
// the path.
TEST(DeviceModemTest, ClosedOutputEndsItWithAMessage) {
  ProgramOptions options;
  options.closeOutput = true;
  options.timeoutSeconds = 20;
  const ProgramRun run = runProgram(KPZ_MODEM_BINARY, {"--pty", "--once"}, options);
  EXPECT_EQ(run.exitCode, 74);
  EXPECT_NE(run.err.find("cannot write the pty's path to standard output"), std::string::npos)
      << run.err;
}

#endif  // KPZ_MODEM_BINARY

}  // namespace
}  // namespace kpz::testing
