// A program started in the background, whose standard output and error the
// test reads while it runs, and which it may signal: for runs that meet in
// real time over a pty.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace kpz::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& binary, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingDirectory = {}) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    std::vector<std::string> strings{binary};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) {
      argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
      throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
      ::setsid();  // no controlling terminal: nothing shows on the tests' own
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
        ::_exit(127);
      }
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    ::signal(SIGPIPE, SIG_IGN);
  }

  ~ChildProcess() {
    if (pid_ > 0 && exitCode_ < 0) {
      ::kill(pid_, SIGKILL);
      wait(5);
    }
    closeOutputs();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads the outputs until `done` says so, the outputs close, or the safety
  // net of timeoutSeconds runs out. True when `done` was satisfied.
  bool readUntil(const std::function<bool(const std::string& out)>& done, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done(out)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
        return done(out);
      }
    }
    return true;
  }

  void signal(int signalNumber) const { ::kill(pid_, signalNumber); }

  // Reads the outputs to their end and reaps the child; killed after
  // timeoutSeconds. The exit code, or 128 + N for signal N.
  int wait(double timeoutSeconds) {
    if (exitCode_ >= 0) {
      return exitCode_;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    bool killed = false;
    while (out_ >= 0 || err_ >= 0) {
      if (!killed && std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        killed = true;
      }
      readSome(100);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
  }

  std::string out;
  std::string err;

 private:
  // False once both outputs have closed.
  bool readSome(int timeoutMs) {
    pollfd watch[2];
    nfds_t count = 0;
    if (out_ >= 0)
      watch[count++] = {out_, POLLIN, 0};
    if (err_ >= 0)
      watch[count++] = {err_, POLLIN, 0};
    if (count == 0) {
      return false;
    }
    if (::poll(watch, count, timeoutMs) <= 0) {
      return true;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watch[i].revents == 0)
        continue;
      char buffer[65536];
      const ssize_t n = ::read(watch[i].fd, buffer, sizeof buffer);
      const bool isOut = watch[i].fd == out_;
      if (n > 0) {
        (isOut ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(watch[i].fd);
        (isOut ? out_ : err_) = -1;
      }
    }
    return true;
  }

  void closeOutputs() {
    for (int* fd : {&out_, &err_}) {
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int exitCode_ = -1;
};

// The first line that kpz-modem --pty writes: the path of its pty, or empty
// when no line came within ten seconds.
inline std::string ptyPath(ChildProcess& modem) {
  const bool printed = modem.readUntil(
      [](const std::string& out) { return out.find('\n') != std::string::npos; }, 10);
  EXPECT_TRUE(printed) << modem.err;
  return printed ? modem.out.substr(0, modem.out.find('\n')) : std::string();
}

}  // namespace kpz::testing
