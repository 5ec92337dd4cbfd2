// kpz on a terminal (a pty): the credits screen drawn with colours, positions
// and glyphs, keys taken raw, and the terminal given back exactly as it was
// found, on a normal end and when a signal ends the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace kpz::testing {
namespace {

// kpz with a pty as its standard input, output and error. The test keeps the
// pty's slave side open, so it can read the modes the program left behind.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& options) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::tcgetattr(slave_, &before_);
    std::vector<std::string> arguments{KPZ_BINARY};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    child_ = ::fork();
    if (child_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }

  ~TerminalRun() {
    if (child_ > 0 && !reaped_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  // Reads what the program shows until `text` has appeared (or, with an
  // empty text, until it has exited). A deadline in host time is only a
  // safety net against a hung program.
  bool readUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.empty() || shown_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      pollfd watched{master_, POLLIN, 0};
      if (::poll(&watched, 1, 100) <= 0) {
        if (text.empty() && exited()) {
          return true;
        }
        continue;
      }
      char buffer[4096];
      const ssize_t count = ::read(master_, buffer, sizeof buffer);
      if (count <= 0) {
        return text.empty();
      }
      shown_.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
  }

  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void signal(int number) { ::kill(child_, number); }

  int exitCode() {
    readUntil("");
    if (!reaped_) {
      ::waitpid(child_, &status_, 0);
      reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  const std::string& shown() const { return shown_; }

  // The modes now, compared field by field with those before the run.
  void expectModesAsFound() const {
    termios after{};
    ASSERT_EQ(::tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(after.c_cflag, before_.c_cflag);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc), 0);
  }

 private:
  bool exited() {
    if (!reaped_ && ::waitpid(child_, &status_, WNOHANG) == child_) {
      reaped_ = true;
    }
    return reaped_;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  termios before_{};
  std::string shown_;
  int status_ = 0;
  bool reaped_ = false;
};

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

}  // namespace
}  // namespace kpz::testing
