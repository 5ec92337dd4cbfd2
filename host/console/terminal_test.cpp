#include "host/console/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/terminal_look.h"

namespace kpz::host {
namespace {

constexpr auto kNoWait = pc::KeySource::Wait::kNo;
constexpr auto kUntilKey = pc::KeySource::Wait::kUntilKey;

TEST(DescriptorKeySource, GivesOneKeyPerByteUntilInputEnds) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  DescriptorKeySource keys(pipe[0]);
  EXPECT_EQ(keys.readKey(kNoWait), std::nullopt) << "nothing typed yet";
  EXPECT_EQ(keys.pollDescriptor(), pipe[0]);
  ASSERT_EQ(::write(pipe[1], "y\x03\xFF", 3), 3);
  ::close(pipe[1]);
  EXPECT_EQ(keys.readKey(kUntilKey), 'y');
  EXPECT_EQ(keys.readKey(kNoWait), 0x03);
  EXPECT_EQ(keys.readKey(kUntilKey), 0xFF);
  EXPECT_EQ(keys.readKey(kUntilKey), std::nullopt) << "input has ended";
  EXPECT_EQ(keys.pollDescriptor(), -1);
  ::close(pipe[0]);
}

TEST(HostTerminal, IsRawWhileItLivesAndAsFoundAfterwards) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  {
    HostTerminal terminal(slave);
    EXPECT_TRUE(terminal.isTerminal());
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_oflag, before.c_oflag) << "output processing is left alone";

    // Ctrl-C typed at the terminal arrives as a key.
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    DescriptorKeySource keys(slave);
    EXPECT_EQ(keys.readKey(kUntilKey), 0x03);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  ::close(master);
  ::close(slave);
}

// Everything the pty's master side holds to be read now.
std::string drain(int master) {
  std::string shown;
  char buffer[256];
  for (ssize_t count; (count = ::read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(count));
  }
  return shown;
}

// The child's next change: stopped (with WUNTRACED) or ended.
int waitForChild(pid_t child, int options) {
  int status = 0;
  while (::waitpid(child, &status, options) < 0 && errno == EINTR) {
  }
  return status;
}

// Stopped from outside, a run gives the shell the terminal as it found it:
// its modes, its cursor and its colours. When it continues it takes raw mode
// and the hidden cursor again; the colours come with the console's next text.
TEST(HostTerminal, StoppedFromOutsideItGivesTheTerminalBackUntilContinued) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process group of its own in this session, so that a stop stops it.
    ::setpgid(0, 0);
    HostTerminal terminal(slave, slave);
    pc::terminalLook.cursorHidden = 1;
    pc::terminalLook.coloured = 1;
    ::raise(SIGTSTP);
    const bool coloursToSend = pc::terminalLook.coloursReset == 1;
    ::_exit(coloursToSend ? 0 : 1);
  }
  ASSERT_TRUE(WIFSTOPPED(waitForChild(child, WUNTRACED)));
  EXPECT_EQ(drain(master), "\x1b[?25h\x1b[0m");
  termios stopped{};
  ASSERT_EQ(::tcgetattr(slave, &stopped), 0);
  EXPECT_EQ(stopped.c_lflag, before.c_lflag) << "the shell's modes while stopped";
  EXPECT_EQ(stopped.c_iflag, before.c_iflag);

  ::kill(child, SIGCONT);
  const int status = waitForChild(child, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the console is told to send its colours again";
  const std::string continued = drain(master);
  EXPECT_NE(continued.find("\x1b[?25l"), std::string::npos) << "the cursor hidden again";
  ::close(master);
  ::close(slave);
}

TEST(HostTerminal, LeavesAnythingButATerminalAlone) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  HostTerminal terminal(pipe[0]);
  EXPECT_FALSE(terminal.isTerminal());
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace
}  // namespace kpz::host
