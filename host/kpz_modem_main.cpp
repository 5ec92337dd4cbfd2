// kpz-modem: the simulated modem as a program of its own, on a serial device or
// on a new pty, in real time.
#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/cli/modem_options.h"
#include "host/cli/version.h"
#include "host/console/standard_descriptors.h"
#include "host/device/modem_server.h"
#include "host/device/tty_device.h"
#include "sim/real_time.h"
#include "sim/trace.h"

namespace {

extern "C" void onStopSignal(int signalNumber) {
  const int saved = errno;
  kpz::pc::requestStop(signalNumber);  // wakes the real-time loop
  errno = saved;
}

// SIGINT, SIGTERM and SIGHUP end the run cleanly.
void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signalNumber, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

int run(const kpz::host::ModemOptions& options) {
  using namespace kpz::host;
  namespace pc = kpz::pc;
  std::unique_ptr<pc::Trace> trace;
  if (!options.tracePath.empty()) {
    try {
      trace = std::make_unique<pc::Trace>(options.tracePath);
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "kpz-modem: cannot create the trace %s: %s\n", options.tracePath.c_str(),
                   error.code().message().c_str());
      return EX_CANTCREAT;
    }
  }
  installStopSignals();

  DeviceError error;
  std::unique_ptr<TtyDevice> device =
      options.pty ? TtyDevice::openPty(error) : TtyDevice::open(options.device, error);
  if (!device) {
    std::fprintf(stderr, "kpz-modem: %s\n", error.message.c_str());
    return error.exitCode;
  }
  // The path is how the other program finds the pty: a modem nobody can reach
  // would wait for ever.
  if (options.pty &&
      (std::printf("%s\n", device->path().c_str()) < 0 || std::fflush(stdout) != 0)) {
    std::fprintf(stderr, "kpz-modem: cannot write the pty's path to standard output: %s\n",
                 std::strerror(errno));
    return EX_IOERR;
  }

  const ServeEnd end = serveModem(*device, options, trace.get());
  if (end == ServeEnd::kLost) {
    std::fprintf(stderr, "kpz-modem: %s: the device has gone away (%s)\n", device->path().c_str(),
                 device->lostReason().c_str());
  }
  device.reset();  // settings given back before the trace is closed
  if (trace) {
    trace->flush();
  }
  return end == ServeEnd::kLost ? EX_IOERR : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const std::string held = kpz::host::holdStandardDescriptors(); !held.empty()) {
    std::fprintf(stderr, "kpz-modem: %s\n", held.c_str());
    return EX_IOERR;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const kpz::host::ModemOptionsResult parsed = kpz::host::parseModemOptions(arguments);
  if (parsed.exitCode != 0) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return parsed.exitCode;
  }
  if (parsed.options.help) {
    std::fputs(kpz::host::modemUsage().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs(kpz::host::kpzModemVersion().c_str(), stdout);
    return 0;
  }
  try {
    return run(parsed.options);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "kpz-modem: %s\n", error.what());
    return EX_IOERR;
  }
}
