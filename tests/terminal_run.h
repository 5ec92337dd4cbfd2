// kpz run on a terminal (a pty) that is its controlling terminal, standard
// input and error, and its standard output too unless the test sends that to
// a pipe of its own. The test keeps the pty's slave side open, so it can read
// the modes the program left behind.
#pragma once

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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kpz::testing {

struct TerminalRunOptions {
  // Set in the program's environment; an empty value unsets the variable.
  // TERM is xterm unless a test says otherwise, so that the run does not
  // depend on the terminal the tests were started from.
  std::vector<std::pair<std::string, std::string>> environment = {{"TERM", "xterm"}};
  bool standardOutputToPipe = false;
  std::filesystem::path workingDirectory;  // empty: the test's own
};

class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& options,
                       const TerminalRunOptions& how = TerminalRunOptions{}) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    int output[2] = {-1, -1};
    if (how.standardOutputToPipe && ::pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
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
      ::dup2(how.standardOutputToPipe ? output[1] : slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      for (const auto& [name, value] : how.environment) {
        if (value.empty()) {
          ::unsetenv(name.c_str());
        } else {
          ::setenv(name.c_str(), value.c_str(), 1);
        }
      }
      if (!how.workingDirectory.empty() && ::chdir(how.workingDirectory.c_str()) != 0) {
        ::_exit(127);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (how.standardOutputToPipe) {
      ::close(output[1]);
      output_ = output[0];
    }
  }

  ~TerminalRun() {
    if (child_ > 0 && !reaped_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
    if (output_ >= 0) {
      ::close(output_);
    }
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads what the program shows until `text` has appeared on the terminal
  // (or, with an empty text, until it has exited). A deadline in host time is
  // only a safety net against a hung program.
  bool readUntil(const std::string& text) {
    return readUntil([&] { return shown_.find(text) != std::string::npos; }, text.empty());
  }
  // The same for the text on standard output, when that is a pipe.
  bool readOutputUntil(const std::string& text) {
    return readUntil([&] { return outputText_.find(text) != std::string::npos; }, false);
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

  // What the terminal showed, and what went to the pipe.
  const std::string& shown() const { return shown_; }
  const std::string& output() const { return outputText_; }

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
  template <typename Done>
  bool readUntil(Done done, bool untilExit) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (untilExit || !done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      pollfd watched[2] = {{master_, POLLIN, 0}, {output_, POLLIN, 0}};
      const nfds_t count = output_ >= 0 ? 2 : 1;
      if (::poll(watched, count, 100) <= 0) {
        if (untilExit && exited()) {
          return true;
        }
        continue;
      }
      char buffer[4096];
      if (count == 2 && watched[1].revents != 0) {
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got > 0) {
          outputText_.append(buffer, static_cast<std::size_t>(got));
        } else {
          ::close(output_);
          output_ = -1;
        }
      }
      if (watched[0].revents != 0) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) {
          if (untilExit) {
            return true;
          }
          if (output_ < 0) {
            return done();
          }
          continue;
        }
        shown_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return true;
  }

  bool exited() {
    if (!reaped_ && ::waitpid(child_, &status_, WNOHANG) == child_) {
      reaped_ = true;
    }
    return reaped_;
  }

  int master_ = -1;
  int slave_ = -1;
  int output_ = -1;
  pid_t child_ = -1;
  termios before_{};
  std::string shown_;
  std::string outputText_;
  int status_ = 0;
  bool reaped_ = false;
};

}  // namespace kpz::testing
