/*
 * Runs a program to its end with pipes on its three standard streams, and gives tests a temporary
 * directory for its files. After the fork, one poll loop in the parent feeds the input and gathers
 * both outputs until these close or the deadline kills the child; only then is the child reaped
 * and its exit code worked out. The directory lives as long as its object, which removes it with
 * all it holds.
 */
#include "tests/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace kpz::testing {
namespace {

// The -1 makes a second call harmless and takes the descriptor out of the poll loop.
void closeQuietly(int& descriptor) {
  if (descriptor >= 0) {
    ::close(descriptor);
    descriptor = -1;
  }
}

}  // namespace

ProgramRun runProgram(const std::string& binary, const std::vector<std::string>& arguments,
                      const ProgramOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's spare pipe ends at execv, while the dup2 copies on 0, 1 and 2
  // stay open. Without it the child would hold the write end of its own input and never see it
  // end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  std::vector<std::string> argvStrings{binary};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  // These pointers lead into argvStrings, which must not change from here until execv.
  std::vector<char*> argv;
  for (auto& argument : argvStrings) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (child == 0) {
    // A session of its own: no controlling terminal, as in a CI job, so that
    // the run shows nothing on the terminal the tests were started from.
    ::setsid();
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (options.closeInput) {
      ::close(0);
    }
    if (options.closeOutput) {
      ::close(1);
    }
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  int inWrite = in[1], outRead = out[0], errRead = err[0];
  ::signal(SIGPIPE, SIG_IGN);

  ProgramRun run;
  std::size_t written = 0;
  // With nothing to send, the child finds end of file at its first read.
  if (options.input.empty()) {
    closeQuietly(inWrite);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
  bool killed = false;
  while (outRead >= 0 || errRead >= 0) {
    pollfd fds[3];
    int count = 0;
    if (outRead >= 0) {
      fds[count++] = {outRead, POLLIN, 0};
    }
    if (errRead >= 0) {
      fds[count++] = {errRead, POLLIN, 0};
    }
    if (inWrite >= 0) {
      fds[count++] = {inWrite, POLLOUT, 0};
    }
    // Waking every 100 ms lets the deadline be checked even when the child is silent.
    const int ready = ::poll(fds, static_cast<nfds_t>(count), 100);
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(child, SIGKILL);
      // The loop goes on after the kill, so output still in the pipes is kept.
      killed = true;
    }
    if (ready <= 0) {
      continue;
    }
    for (int i = 0; i < count; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // below then returns 0.
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == inWrite) {
        const ssize_t n =
            ::write(inWrite, options.input.data() + written, options.input.size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        }
        // A failed write, as when the child has closed its input, gives up the rest of the input
        // but not the outputs.
        if (n < 0 || written == options.input.size()) {
          closeQuietly(inWrite);
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == outRead ? run.out : run.err;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else {
        closeQuietly(fds[i].fd == outRead ? outRead : errRead);
      }
    }
  }
  // Still open if the outputs closed before all input was taken; a child waiting for the end of
  // its input would otherwise keep waitpid from returning.
  closeQuietly(inWrite);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed at the deadline gives 128 + 9 = 137; 127 can mean that chdir or execv failed.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kpz-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // With an error code passed in, a failed removal is ignored instead of thrown out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const std::string& bytes) const {
  // Replaces a file of the same name.
  std::ofstream file(path_ / name, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw std::runtime_error("cannot write " + (path_ / name).string());
  }
}

}  // namespace kpz::testing
