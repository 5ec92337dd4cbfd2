// kpz: the program on the simulated PC, its serial card wired to the simulated
// modem or to a host serial device.
#include <sysexits.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "driver/main_sequence.h"
#include "host/cli/dump_image.h"
#include "host/cli/options.h"
#include "host/cli/version.h"
#include "host/console/locked_keyboard.h"
#include "host/console/output_plan.h"
#include "host/console/run_outputs.h"
#include "host/console/standard_descriptors.h"
#include "host/console/terminal.h"
#include "host/device/tty_bridge.h"
#include "host/record/config_watch.h"
#include "host/record/frame_log.h"
#include "host/record/program_message.h"
#include "host/record/run_observer.h"
#include "host/record/run_summary.h"
#include "host/record/stop_warning.h"
#include "image/embedded_streams.h"
#include "modem/simulated_modem.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "sim/trace.h"
#include "status/status_code.h"
#include "trace/image_sizes.h"
#include "trace/summary.h"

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
  // A build for the tests that compare the short ways with the general ones.
  config.lineFastPath = false;
  config.portShortWay = false;
#endif
  return config;
}

// What sits at the far end of the line: the simulated modem, or a host device.
struct FarEnd {
  std::unique_ptr<modem::SimulatedModem> simulatedModem;
  std::unique_ptr<TtyBridge> bridge;
};

// Plugs the far end into the line; 0, or the exit code when the device cannot
// be used, with the reason in `error`.
int plugFarEnd(const KpzOptions& options, pc::Machine& machine, FarEnd& farEnd,
               std::string& error) {
  if (options.linePath.empty()) {
    farEnd.simulatedModem =
        std::make_unique<modem::SimulatedModem>(machine.scheduler(), machine.line(), options.modem);
    return 0;
  }
  BridgeOpenResult opened = openTtyBridge(options.linePath, machine);
  if (!opened.bridge) {
    say(opened.error);
    std::fputs("Try 'kpz --help' for more information.\n", stderr);
    error = opened.error;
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
  RunEnd(int code, std::string why) : exitCode(code), reason(std::move(why)) {}
  int exitCode = 0;
  std::string reason;         // empty when the program ended the run itself
  std::optional<int> status;  // the program's final status, when it did
  pc::Nanoseconds time = 0;   // on the machine's clock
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

// What the run on the machine was, as the host sees it from outside; the
// frames themselves are kept only for the summary.
struct RunWatch {
  RunSetup setup;
  RunObserver observer;
  std::optional<FrameLog> frames;
  LineObservers line;
};

// Why a run that the program did not end has ended, and what the modem's
// flash may hold then; or, when the download itself failed, the line that
// names the line.
void reportEnd(const RunEnd& end, RunOutputs& outputs, const pc::DosEnvironment& dos,
               const pc::Machine& machine, const RunWatch& watch) {
  if (!end.reason.empty()) {
    // A run stopped mid-line (the progress bar) leaves the cursor there; the
    // reason goes on a line of its own.
    if (outputs.standardOutputIsConsole() && dos.screen().cursorColumn() != 1) {
      outputs.standardOutput().write("\n");
    }
    say(end.reason);
    const std::string warning = interruptedTransferWarning(watch.observer);
    if (!warning.empty()) {
      say(warning);
    }
  } else if (end.exitCode != 0 && machine.keyboardWasTaken()) {
    say(failureLine(watch.setup, watch.observer, end.time));
  }
  if (outputs.standardOutputError() != 0) {
    say(std::string("standard output: ") + std::strerror(outputs.standardOutputError()));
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

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

RunSetup setupFor(const KpzOptions& options) {
  RunSetup setup;
  setup.version = std::string(projectVersion());
  setup.started = utcTimestamp(std::chrono::system_clock::now());
  setup.farEnd = options.linePath;
  setup.uart = options.uartModel;
  setup.base = options.cardBase;
  setup.irq = options.cardIrq;
  setup.simulatedClock = options.fast && options.linePath.empty();
  return setup;
}

// Where standard output and the screen go; `terminal` is the controlling
// terminal's descriptor, or -1.
OutputPlan planFor(const KpzOptions& options, int terminal) {
  HostOutput host;
  host.standardOutputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  host.controllingTerminal = terminal >= 0;
  host.term = environment("TERM");
  host.noColor = environment("NO_COLOR");
  host.rawOutput = options.rawOutput;
  return planOutput(host);
}

// The program on the machine from power-on to its end, watched from outside.
RunEnd runMachine(const KpzOptions& options, RunWatch& watch) {
  pc::Machine machine(machineConfig(options));
  machine.makeCurrent();

  std::unique_ptr<pc::Trace> trace;
  if (!options.tracePath.empty()) {
    try {
      trace = std::make_unique<pc::Trace>(options.tracePath);
      // The images' sizes open the trace, so that reading it back tells a
      // stream the modem ended early from one that went whole.
      for (const bool loader : {true, false}) {
        const ImageSize size = imageSizeOf(loader ? loaderStream() : modemCodeStream());
        trace->comment(0, trace::imageSizeComment(loader, {size.bytes, size.records}));
      }
    } catch (const std::system_error& error) {
      say(error.what());  // names the file
      return {EX_CANTCREAT, error.what()};
    }
    machine.line().setTrace(trace.get());
  }
  watch.line.add(watch.observer);
  if (watch.frames) {
    watch.line.add(*watch.frames);
  }
  machine.line().setObserver(&watch.line);

  FarEnd farEnd;
  std::string refusal;
  if (const int refused = plugFarEnd(options, machine, farEnd, refusal); refused != 0) {
    return {refused, refusal};
  }

  // The screen on the terminal, standard output where it is sent.
  const int controllingTerminal = ::isatty(STDOUT_FILENO) == 1 ? -1 : openControllingTerminal();
  RunOutputs outputs(planFor(options, controllingTerminal), STDOUT_FILENO, controllingTerminal);
  watch.observer.setProgressListener(
      [&outputs](const ImageProgress& progress) { outputs.progress(progress); });

  HostTerminal terminal(STDIN_FILENO, outputs.screenTerminal());
  DescriptorKeySource keys(STDIN_FILENO);
  pc::MachineKeyboard keyboard;
  pc::DosEnvironment dos(outputs.standardOutput(), outputs.display(), keyboard);
  dos.makeCurrent();
  const ConfigLineWatch configLines(dos, machine.line());
  LockedKeyboardExit lockedKeyboard(
      keys, {[&machine] { return !machine.biosHandlesKeys(); },
             [&dos](std::string_view hint) { dos.showHostNote(hint); }, [] { ::raise(SIGINT); }});
  machine.setKeySource(&lockedKeyboard);

  ProgramArguments arguments(options.programArguments);
  RunEnd end = runToTheEnd(machine, arguments);
  end.time = machine.now();
  if (end.reason.empty()) {
    end.status = runState.currentStatus;  // the program's final status, as it ended
  }
  watch.observer.finish(end.time);
  watch.observer.setProgressListener(nullptr);
  machine.line().setObserver(nullptr);

  // As at a program's exit: the logs and the stream's buffer written, the
  // screen and the terminal given back.
  outputs.finish();
  dos.flush();
  dos.restoreHostTerminal();
  terminal.restore();
  machine.setKeySource(nullptr);

  reportEnd(end, outputs, dos, machine, watch);
  if (end.reason.empty()) {
    if (const std::string unsent = configLines.unsentLine(); !unsent.empty()) {
      say(unsent);
    }
  }
  end.exitCode = closeTrace(trace.get(), machine, end.exitCode);
  return end;
}

// Writes the run's record; the exit code, made 74 when a run that succeeded
// could not write it.
int writeSummary(SummaryFile& summary, const RunWatch& watch, const RunEnd& end,
                 double wallSeconds) {
  RunOutcome outcome;
  outcome.status = end.status;
  outcome.message = end.status ? programMessage(static_cast<StatusCode>(*end.status)) : end.reason;
  outcome.exitCode = end.exitCode;
  outcome.seconds = watch.setup.simulatedClock
                        ? static_cast<double>(end.time) / static_cast<double>(pc::kSecond)
                        : wallSeconds;
  const trace::TraceFile frames = watch.frames->trace();
  const trace::Summary figures = trace::summarise(frames, trace::buildTimeline(frames), "kpz");
  try {
    summary.commit(summaryJson(watch.setup, watch.observer, figures, outcome));
  } catch (const std::system_error& error) {
    say(error.what());  // names the file
    return end.exitCode == 0 ? EX_IOERR : end.exitCode;
  }
  return end.exitCode;
}

int runProgram(const KpzOptions& options) {
  StopSignals signals;
  // Made first, so that a record that cannot be written stops the run before it starts.
  std::unique_ptr<SummaryFile> summary;
  if (!options.summaryPath.empty()) {
    try {
      summary = std::make_unique<SummaryFile>(options.summaryPath);
    } catch (const std::system_error& error) {
      say(error.what());  // names the file
      return EX_CANTCREAT;
    }
  }
  RunWatch watch{setupFor(options),
                 RunObserver(imageSizeOf(loaderStream()), imageSizeOf(modemCodeStream())),
                 {},
                 {}};
  if (summary) {
    watch.frames.emplace();
  }
  const auto started = std::chrono::steady_clock::now();
  const RunEnd end = runMachine(options, watch);
  if (!summary) {
    return end.exitCode;
  }
  return writeSummary(
      *summary, watch, end,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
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
