// kpz: the program on the simulated PC, its serial card wired to the simulated
// modem or to a host serial device.
#include <sysexits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driver/main_sequence.h"
#include "host/config_watch.h"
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

pc::MachineConfig machineConfig(const KpzOptions& options) {
  pc::MachineConfig config;
  config.uartBase = options.cardBase;
  config.uartIrq = options.cardIrq;
  config.uartModel = options.uartModel;
  config.realTime = !options.fast || !options.linePath.empty();
#ifdef KPZ_LINE_GENERAL_PATH
  config.lineFastPath = false;  // a build for the tests that compare the two paths
#endif
  return config;
}

// What sits at the far end of the line: the simulated modem, or a host device.
struct FarEnd {
  std::unique_ptr<modem::SimulatedModem> simulatedModem;
  std::unique_ptr<TtyBridge> bridge;
};

// Plugs the far end into the line; 0, or the exit code when the device cannot be used.
int plugFarEnd(const KpzOptions& options, pc::Machine& machine, FarEnd& farEnd) {
  if (options.linePath.empty()) {
    farEnd.simulatedModem =
        std::make_unique<modem::SimulatedModem>(machine.scheduler(), machine.line(), options.modem);
    return 0;
  }
  BridgeOpenResult opened = openTtyBridge(options.linePath, machine);
  if (!opened.bridge) {
    say(opened.error);
    std::fputs("Try 'kpz --help' for more information.\n", stderr);
    return opened.exitCode;
  }
  farEnd.bridge = std::move(opened.bridge);
  return 0;
}

// The program's own argument vector: its name, then the switches.
class ProgramArguments {
 public:
  explicit ProgramArguments(const std::vector<std::string>& switches) : strings_{"kpz"} {
    strings_.insert(strings_.end(), switches.begin(), switches.end());
    for (std::string& argument : strings_) {
      pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

struct RunEnd {
  int exitCode = 0;
  std::string reason;  // empty when the program ended the run itself
};

// Every way the run can end comes out here, so that the clean-up after it runs
// for all of them: the program's own end, the machine ending it, and a host
// failure in the middle (a trace that cannot be written, a failed wait).
RunEnd runToTheEnd(pc::Machine& machine, ProgramArguments& arguments) {
  try {
    const int exitCode = kpzMain(arguments.argc(), arguments.argv());
    letTransmitterFinish(machine);
    return {exitCode, {}};
  } catch (const pc::RunEnded& ended) {
    return {ended.exitCode(), ended.what()};
  } catch (const std::system_error& error) {
    return {EX_IOERR, error.what()};
  } catch (const std::exception& error) {
    return {EX_SOFTWARE, std::string("internal error: ") + error.what()};
  }
}

// Why a run that the program did not end has ended, and what the modem's
// flash may hold then.
void reportEnd(const RunEnd& end, pc::DescriptorSink& standardOutput,
               const pc::DosEnvironment& dos) {
  if (!end.reason.empty()) {
    // A run stopped mid-line (the progress bar) leaves the cursor there; the
    // reason goes on a line of its own.
    if (standardOutput.isTerminal() && dos.screen().cursorColumn() != 1) {
      standardOutput.write("\n");
    }
    say(end.reason);
    const std::string warning = interruptedTransferWarning();
    if (!warning.empty()) {
      say(warning);
    }
  }
  if (standardOutput.error() != 0) {
    say(std::string("standard output: ") + std::strerror(standardOutput.error()));
  }
}

// Writes out the rest of the trace; the exit code, made 74 when a run that
// succeeded could not write it.
int closeTrace(pc::Trace* trace, pc::Machine& machine, int exitCode) {
  if (trace == nullptr || trace->failed()) {
    return exitCode;
  }
  machine.line().setTrace(nullptr);
  try {
    trace->flush();
  } catch (const std::system_error& error) {
    say(error.what());  // names the file
    return exitCode == 0 ? EX_IOERR : exitCode;
  }
  return exitCode;
}

int runProgram(const KpzOptions& options) {
  StopSignals signals;
  pc::Machine machine(machineConfig(options));
  machine.makeCurrent();

  std::unique_ptr<pc::Trace> trace;
  if (!options.tracePath.empty()) {
    try {
      trace = std::make_unique<pc::Trace>(options.tracePath);
    } catch (const std::system_error& error) {
      say(error.what());  // names the file
      return EX_CANTCREAT;
    }
    machine.line().setTrace(trace.get());
  }

  FarEnd farEnd;
  if (const int refused = plugFarEnd(options, machine, farEnd); refused != 0) {
    return refused;
  }

  HostTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  DescriptorKeySource keys(STDIN_FILENO);
  machine.setKeySource(&keys);
  pc::DescriptorSink standardOutput(STDOUT_FILENO);
  pc::MachineKeyboard keyboard;
  pc::DosEnvironment dos(standardOutput, keyboard);
  dos.makeCurrent();
  const ConfigLineWatch configLines(dos, machine.line());

  ProgramArguments arguments(options.programArguments);
  const RunEnd end = runToTheEnd(machine, arguments);

  // As at a program's exit: the stream's buffer written, the screen and the
  // terminal given back.
  dos.flush();
  dos.restoreHostTerminal();
  terminal.restore();
  machine.setKeySource(nullptr);

  reportEnd(end, standardOutput, dos);
  if (end.reason.empty()) {
    if (const std::string unsent = configLines.unsentLine(); !unsent.empty()) {
      say(unsent);
    }
  }
  return closeTrace(trace.get(), machine, end.exitCode);
}

}  // namespace
}  // namespace kpz::host

int main(int argc, char* argv[]) {
  using namespace kpz::host;
  if (const std::string held = holdStandardDescriptors(); !held.empty()) {
    std::fprintf(stderr, "kpz: %s\n", held.c_str());
    return EX_IOERR;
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
    return EX_IOERR;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kpz: internal error: %s\n", error.what());
    return EX_SOFTWARE;
  }
}
