#include "host/console/terminal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "pc/console_codes.h"
#include "pc/terminal_look.h"

namespace kpz::host {

namespace {
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signalNumber) {
  stopSignal = signalNumber;
  pc::Machine::requestStop(signalNumber);
}

// The modes of the terminal in raw mode, and the terminal the console draws
// on, for the job control handlers.
struct JobModes {
  int descriptor = -1;
  termios saved{};
  termios raw{};
  int output = -1;  // a terminal the console writes to, or -1
};
JobModes jobModes;
volatile std::sig_atomic_t jobModesActive = 0;
volatile std::sig_atomic_t jobOutputActive = 0;

void writeOutput(std::string_view bytes) {
  [[maybe_unused]] const ssize_t written = ::write(jobModes.output, bytes.data(), bytes.size());
}

// The terminal's own cursor and colours, while the run is stopped.
void giveLookBack() {
  if (jobOutputActive == 0) {
    return;
  }
  if (pc::terminalLook.cursorHidden != 0) {
    writeOutput(pc::ecma48::kShowCursor);
  }
  if (pc::terminalLook.coloured != 0) {
    writeOutput(pc::ecma48::kResetAttributes);
    pc::terminalLook.coloured = 0;
    pc::terminalLook.coloursReset = pc::terminalLook.coloursReset + 1;
  }
}

// The console's cursor again; its colours follow with its next text.
void takeLookAgain() {
  if (jobOutputActive != 0 && pc::terminalLook.cursorHidden != 0) {
    writeOutput(pc::ecma48::kHideCursor);
  }
}

// Stopped from outside (SIGTSTP): the shell gets the terminal as it gave it,
// and the raw modes and the hidden cursor come back when the run continues.
void onSuspend(int) {
  const int savedErrno = errno;
  if (jobModesActive != 0) {
    ::tcsetattr(jobModes.descriptor, TCSANOW, &jobModes.saved);
  }
  giveLookBack();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stop, &ours);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  ::raise(SIGTSTP);
  // Continued.
  ::sigaction(SIGTSTP, &ours, nullptr);
  if (jobModesActive != 0) {
    ::tcsetattr(jobModes.descriptor, TCSANOW, &jobModes.raw);
  }
  takeLookAgain();
  errno = savedErrno;
}

// Continued after a stop that could not be caught (SIGSTOP), or after ours.
void onContinue(int) {
  const int savedErrno = errno;
  if (jobModesActive != 0) {
    ::tcsetattr(jobModes.descriptor, TCSANOW, &jobModes.raw);
  }
  takeLookAgain();
  errno = savedErrno;
}

[[noreturn]] void endForSignal() {
  const int signalNumber = stopSignal;
  throw pc::RunEnded(std::string("stopped by signal ") + std::to_string(signalNumber) + " (" +
                         strsignal(signalNumber) + ")",
                     pc::RunEnd::kSignal, signalNumber);
}
}  // namespace

HostTerminal::HostTerminal(int descriptor, int output) : descriptor_(descriptor) {
  const bool outputIsTerminal = output >= 0 && ::isatty(output) == 1;
  termios modes{};
  if (::isatty(descriptor) == 1 && ::tcgetattr(descriptor, &modes) == 0) {
    saved_ = modes;
    termios raw = modes;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(descriptor, TCSANOW, &raw) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot set the terminal's modes");
    }
    jobModes = JobModes{descriptor, modes, raw, -1};
    jobModesActive = 1;
  }
  if (!saved_ && !outputIsTerminal) {
    return;
  }
  jobModes.output = outputIsTerminal ? output : -1;
  jobOutputActive = outputIsTerminal ? 1 : 0;
  handlersInstalled_ = true;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onSuspend;
  ::sigaction(SIGTSTP, &action, &savedSuspend_);
  action.sa_handler = onContinue;
  ::sigaction(SIGCONT, &action, &savedContinue_);
}

HostTerminal::~HostTerminal() {
  restore();
}

void HostTerminal::restore() {
  if (!handlersInstalled_ || restored_) {
    return;
  }
  restored_ = true;
  jobModesActive = 0;
  jobOutputActive = 0;
  ::sigaction(SIGTSTP, &savedSuspend_, nullptr);
  ::sigaction(SIGCONT, &savedContinue_, nullptr);
  if (saved_) {
    while (::tcsetattr(descriptor_, TCSANOW, &*saved_) != 0 && errno == EINTR) {
    }
  }
}

std::optional<std::uint8_t> DescriptorKeySource::readKey(Wait wait) {
  // The stop signals are held back while the request is looked at and let in
  // only inside ppoll(), atomically: a signal that came between the look and a
  // plain poll() would leave a wait for a key asleep for ever.
  sigset_t stopSet;
  sigemptyset(&stopSet);
  for (const int signalNumber : StopSignals::kSignals) {
    if (signalNumber != SIGPIPE) {
      sigaddset(&stopSet, signalNumber);
    }
  }
  const timespec noWait{0, 0};
  while (!ended_) {
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &stopSet, &before);
    if (stopSignal != 0) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      endForSignal();
    }
    pollfd watched{descriptor_, POLLIN, 0};
    const int ready =
        ::ppoll(&watched, 1, wait == Wait::kUntilKey ? nullptr : &noWait, &before);
    const int pollError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = pollError;
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      ended_ = true;
      break;
    }
    if (ready == 0) {
      return std::nullopt;  // nothing yet, and not waiting
    }
    std::uint8_t byte = 0;
    const ssize_t count = ::read(descriptor_, &byte, 1);
    if (count == 1) {
      return byte;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    ended_ = true;  // end of input, or a read error: no key can come any more
  }
  return std::nullopt;
}

StopSignals::StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for a key wakes up and sees the request.
    action.sa_flags = 0;
    action.sa_handler = kSignals[i] == SIGPIPE ? SIG_IGN : onStopSignal;
    ::sigaction(kSignals[i], &action, &saved_[i]);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
}

int StopSignals::received() {
  return stopSignal;
}

}  // namespace kpz::host
