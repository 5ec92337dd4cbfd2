// kpz: the program on the simulated PC, its serial card wired to the simulated
// modem or to a host serial device.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driver/main_sequence.h"
#include "host/dump_image.h"
#include "host/options.h"
#include "host/standard_descriptors.h"
#include "host/stop_warning.h"
#include "host/terminal.h"
#include "host/tty_bridge.h"
#include "host/version.h"
#include "modem/simulated_modem.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/trace.h"

namespace kpz::host {
namespace {

constexpr int kExitCannotCreate = 73;  // EX_CANTCREAT: the trace file
constexpr int kExitIoError = 74;       // EX_IOERR
constexpr int kExitSoftware = 70;      // EX_SOFTWARE: a fault of kpz itself

// The program has ended, but as on a PC the UART still shifts out the frame in
// its transmitter: the last byte the program wrote (a rejection byte, say)
// reaches the line. Bounded, for a card that never finishes.
void letTransmitterFinish(pc::Machine& machine) {
  constexpr pc::Nanoseconds kLongestFrames = 10 * pc::kMillisecond;  // two frames at 9600 bps
  const pc::Nanoseconds limit = machine.now() + kLongestFrames;
  while (!machine.uartTransmitterEmpty() && machine.now() < limit) {
    machine.idle();
  }
}

void say(const std::string& message) {
  std::fprintf(stderr, "kpz: %s\n", message.c_str());
}

int runProgram(const KpzOptions& options) {
  StopSignals signals;

  pc::MachineConfig config;
  config.uartBase = options.cardBase;
  config.uartIrq = options.cardIrq;
  config.uartModel = options.uartModel;
  config.realTime = !options.fast || !options.linePath.empty();
#ifdef KPZ_LINE_GENERAL_PATH
  config.lineFastPath = false;  // a build for the tests that compare the two paths
#endif
  pc::Machine machine(config);
  machine.makeCurrent();

  std::unique_ptr<pc::Trace> trace;
  if (!options.tracePath.empty()) {
    try {
      trace = std::make_unique<pc::Trace>(options.tracePath);
    } catch (const std::system_error& error) {
      say(error.what());  // names the file
      return kExitCannotCreate;
    }
    machine.line().setTrace(trace.get());
  }

  std::unique_ptr<modem::SimulatedModem> simulatedModem;
  std::unique_ptr<TtyBridge> bridge;
  if (options.linePath.empty()) {
    simulatedModem =
        std::make_unique<modem::SimulatedModem>(machine.scheduler(), machine.line(), options.modem);
  } else {
    BridgeOpenResult opened = openTtyBridge(options.linePath, machine);
    if (!opened.bridge) {
      say(opened.error);
      std::fputs("Try 'kpz --help' for more information.\n", stderr);
      return opened.exitCode;
    }
    bridge = std::move(opened.bridge);
  }

  HostTerminal terminal(STDIN_FILENO);
  DescriptorKeySource keys(STDIN_FILENO);
  machine.setKeySource(&keys);
  pc::DescriptorSink standardOutput(STDOUT_FILENO);
  pc::MachineKeyboard keyboard;
  pc::DosEnvironment dos(standardOutput, keyboard);
  dos.makeCurrent();

  // The program's own argument vector: its name, then the switches.
  std::vector<std::string> arguments = {"kpz"};
  arguments.insert(arguments.end(), options.programArguments.begin(),
                   options.programArguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  // Every way the run can end comes out here, so that the clean-up below runs
  // for all of them: the program's own end, the machine ending it, and a host
  // failure in the middle (a trace that cannot be written, a failed wait).
  int exitCode = 0;
  std::string endReason;
  try {
    exitCode = kpzMain(static_cast<int>(arguments.size()), argv.data());
    letTransmitterFinish(machine);
  } catch (const pc::RunEnded& ended) {
    exitCode = ended.exitCode();
    endReason = ended.what();
  } catch (const std::system_error& error) {
    exitCode = kExitIoError;
    endReason = error.what();
  } catch (const std::exception& error) {
    exitCode = kExitSoftware;
    endReason = std::string("internal error: ") + error.what();
  }

  // As at a program's exit: the stream's buffer written, the screen and the
  // terminal given back.
  dos.flush();
  dos.restoreHostTerminal();
  terminal.restore();
  machine.setKeySource(nullptr);

  if (!endReason.empty()) {
    // A run stopped mid-line (the progress bar) leaves the cursor there; the
    // reason goes on a line of its own.
    if (standardOutput.isTerminal() && dos.screen().cursorColumn() != 1) {
      standardOutput.write("\n");
    }
    say(endReason);
    const std::string warning = interruptedTransferWarning();
    if (!warning.empty()) {
      say(warning);
    }
  }
  if (standardOutput.error() != 0) {
    say(std::string("standard output: ") + std::strerror(standardOutput.error()));
  }
  if (trace && !trace->failed()) {
    machine.line().setTrace(nullptr);
    try {
      trace->flush();
    } catch (const std::system_error& error) {
      say(error.what());  // names the file
      return exitCode == 0 ? kExitIoError : exitCode;
    }
  }
  return exitCode;
}

}  // namespace
}  // namespace kpz::host

int main(int argc, char* argv[]) {
  using namespace kpz::host;
  if (const std::string held = holdStandardDescriptors(); !held.empty()) {
    std::fprintf(stderr, "kpz: %s\n", held.c_str());
    return kExitIoError;
  }
  const KpzOptionsResult parsed = parseKpzOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kpz: %s\nTry 'kpz --help' for more information.\n", parsed.error.c_str());
    return parsed.exitCode;
  }
  const KpzOptions& options = parsed.options;
  if (options.help) {
    std::fputs(kpzUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(kpzVersion().c_str(), stdout);
    return 0;
  }
  if (!options.dumpImage.empty()) {
    return dumpImage(options.dumpImage, stdout);
  }
  // What fails before the run starts (the terminal's modes cannot be set, say)
  // has changed nothing that needs giving back.
  try {
    return runProgram(options);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "kpz: %s\n", error.what());
    return kExitIoError;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kpz: internal error: %s\n", error.what());
    return kExitSoftware;
  }
}
