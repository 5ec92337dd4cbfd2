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

#include "host/cli/fault_records.h"
#include "host/cli/firmware_files.h"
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
  installStopSignals();

  DeviceError error;
  std::unique_ptr<TtyDevice> device =
      options.pty ? TtyDevice::openPty(error) : TtyDevice::open(options.device, error);
  if (!device) {
    std::fprintf(stderr, "kpz-modem: %s\n", error.message.c_str());
    return error.exitCode;
  }
  // Created once the device has passed its checks, so that a device refused
  // leaves no empty trace behind.
  std::unique_ptr<pc::Trace> trace;
  if (!options.tracePath.empty()) {
    try {
      trace = std::make_unique<pc::Trace>(options.tracePath);
    } catch (const std::system_error& failure) {
      std::fprintf(stderr, "kpz-modem: %s\n", failure.what());  // names the file
      return EX_CANTCREAT;
    }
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
  return exitCodeOf(end);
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
  // The firmware it is to expect is read and checked before any device is opened.
  const kpz::host::FirmwareLoad load =
      kpz::host::loadFirmware(parsed.options.loaderHex, parsed.options.modemHex);
  if (!load.firmware) {
    std::fprintf(stderr, "%s%s\n",
                 load.exitCode == EX_DATAERR ? "" : "kpz-modem: ", load.error.c_str());
    return load.exitCode;
  }
  if (parsed.options.showFirmware) {
    std::fputs(kpz::host::firmwareReport(*load.firmware).c_str(), stdout);
    return 0;
  }
  // A fault tied to a record must name one of the images the modem is to receive.
  if (const std::string error = kpz::host::fillImageStore(*load.firmware); !error.empty()) {
    std::fprintf(stderr, "kpz-modem: %s\n", error.c_str());
    return EX_SOFTWARE;
  }
  if (const std::string error = kpz::host::recordFaultError(parsed.options.modem.faults);
      !error.empty()) {
    std::fprintf(stderr, "kpz-modem: --fault=%s\nTry 'kpz-modem --help'.\n", error.c_str());
    return EX_USAGE;
  }
  kpz::host::ModemOptions options = parsed.options;
  kpz::host::expectFirmware(*load.firmware, options.modem);
  try {
    return run(options);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "kpz-modem: %s\n", error.what());
    return EX_IOERR;
  }
}
