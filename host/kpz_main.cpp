// kpz: the program on the simulated PC, its serial card wired to the simulated
// modem or to a host serial device.
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "driver/main_sequence.h"
#include "host/cli/dump_image.h"
#include "host/cli/fault_records.h"
#include "host/cli/firmware_files.h"
#include "host/cli/options.h"
#include "host/cli/version.h"
#include "host/console/exit_codes.h"
#include "host/console/locked_keyboard.h"
#include "host/console/output_plan.h"
#include "host/console/run_outputs.h"
#include "host/console/standard_descriptors.h"
#include "host/console/terminal.h"
#include "host/device/tty_bridge.h"
#include "host/device/tty_device.h"
#include "host/record/config_watch.h"
#include "host/record/line_reading.h"
#include "host/record/program_message.h"
#include "host/record/run_summary.h"
#include "host/record/stop_warning.h"
#include "modem/simulated_modem.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "sim/trace.h"
#include "status/status_code.h"
#include "trace/image_sizes.h"
#include "trace/number_format.h"
#include "trace/summary.h"
#include "trace/timeline.h"
#include "wire/contract.h"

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

// Opens the host device, when the far end is one; 0, or the exit code when
// the device cannot be used, with the reason in `error`.
int openFarEnd(const KpzOptions& options, std::unique_ptr<TtyDevice>& device, std::string& error) {
  if (options.linePath.empty()) {
    return 0;
  }
  DeviceError refused;
  device = TtyDevice::open(options.linePath, refused);
  if (!device) {
    say(refused.message);
    std::fputs("Try 'kpz --help' for more information.\n", stderr);
    error = refused.message;
    return refused.exitCode;
  }
  return 0;
}

// Plugs the far end into the line: the simulated modem, or the device opened.
void plugFarEnd(const KpzOptions& options, pc::Machine& machine, std::unique_ptr<TtyDevice> device,
                FarEnd& farEnd) {
  if (device) {
    farEnd.bridge = attachTtyBridge(std::move(device), machine);
    return;
  }
  farEnd.simulatedModem =
      std::make_unique<modem::SimulatedModem>(machine.scheduler(), machine.line(), options.modem);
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
  bool lineLost = false;      // the device in place of the modem hung up or failed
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
    RunEnd end{exitCodeFor(ended), ended.what()};
    end.lineLost = ended.kind() == pc::RunEnd::kLineLost;
    return end;
  } catch (const std::system_error& error) {
    return {EX_IOERR, error.what()};
  } catch (const std::exception& error) {
    return {EX_SOFTWARE, std::string("internal error: ") + error.what()};
  }
}

// What the run on the machine was, as the host sees it from outside: the
// line read by the trace library as the run goes, and the record made of that
// reading when the run has ended.
struct RunWatch {
  RunSetup setup;
  std::optional<LineReading> reading;
  trace::Summary figures;
  RunRecord record;
};

// An exit code that none of the program's own outcomes gives is the byte the
// modem sent in place of a report or verdict: said, so that an exit of 130
// from a modem byte is not taken for Ctrl-C. The modem's named reports (24 to
// 29) say whose they are already.
std::string modemByteNote(const RunRecord& record, int exitCode) {
  constexpr int kProgramCodes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                   11, 12, 13, 14, 15, 16, 18, 23, 30, 32};
  if (std::find(std::begin(kProgramCodes), std::end(kProgramCodes), exitCode) !=
          std::end(kProgramCodes) ||
      !record.line.lastHeardAt || record.line.lastHeardByte != exitCode ||
      trace::reportName(record.line.lastHeardByte) != nullptr) {
    return "";
  }
  return "; the exit code " + std::to_string(exitCode) + " is that byte from the modem";
}

// The one line for a device that hung up or failed: the device, when, in
// which stage, and how much of what was sent reached it. `why` is the device's
// own reason; `bytesSent`: the PC's frames, the one still on the wire included.
std::string lostLineReason(const std::string& device, const std::string& why, pc::Nanoseconds time,
                           const RunRecord& record, std::uint64_t bytesSent,
                           std::uint64_t bytesTaken) {
  const StageRecord* stage = record.currentStage();
  std::string stageName = stage != nullptr ? stage->name() : "loader handshake";
  if (stage != nullptr && stage->kind != StageKind::kHandshake) {
    stageName += " stage";
  }
  return device + ": the line was lost (" + why + ") at " + trace::formatTime(time) +
         " s, in the " + stageName + "; " + trace::withThousands(bytesTaken) + " of the " +
         trace::withThousands(bytesSent) + " bytes sent reached the device";
}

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
    const std::string warning = interruptedTransferWarning(watch.record);
    if (!warning.empty()) {
      say(warning);
    }
  } else if (end.exitCode != 0 && machine.keyboardWasTaken()) {
    say(failureLine(watch.setup, watch.record, end.time, machine.unansweredPorts()) +
        modemByteNote(watch.record, end.exitCode));
  }
  if (outputs.standardOutputError() != 0) {
    say(std::string("standard output: ") + std::strerror(outputs.standardOutputError()));
  }
}

// How the run ended, for the trace's last line: a trace that simply stops
// could have stopped anywhere.
std::string closingNote(const RunEnd& end) {
  std::string note = "kpz: run ended, exit " + std::to_string(end.exitCode) + ": ";
  if (!end.reason.empty()) {
    return note + end.reason;
  }
  if (end.status) {
    note += "status " + std::to_string(*end.status) + " (" +
            programMessage(static_cast<StatusCode>(*end.status)) + ")";
  }
  return note;
}

// Writes the closing note and the rest of the trace; the exit code, made 74
// when a run that succeeded could not write it.
int closeTrace(pc::Trace* trace, pc::Machine& machine, const RunEnd& end) {
  const int exitCode = end.exitCode;
  if (trace == nullptr || trace->failed()) {
    return exitCode;
  }
  machine.line().setTrace(nullptr);
  try {
    trace->comment(end.time, closingNote(end));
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

FirmwareRecord recordOf(const FirmwareImage& image) {
  const ImageSize size = imageSizeOf(*image.stream);
  return {sourceName(image.source), image.path, size.bytes, size.records, image.crc};
}

RunSetup setupFor(const KpzOptions& options, const Firmware& firmware) {
  RunSetup setup;
  setup.loader = recordOf(firmware.loader);
  setup.modemCode = recordOf(firmware.modemCode);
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

  // The device is checked before the trace is created, so that a device
  // refused leaves no empty trace behind.
  std::unique_ptr<TtyDevice> device;
  std::string refusal;
  if (const int refused = openFarEnd(options, device, refusal); refused != 0) {
    return {refused, refusal};
  }
  std::unique_ptr<pc::Trace> trace;
  if (!options.tracePath.empty()) {
    try {
      trace = std::make_unique<pc::Trace>(options.tracePath);
      // The images' sizes open the trace, so that reading it back tells a
      // stream the modem ended early from one that went whole.
      for (const bool loader : {true, false}) {
        const FirmwareRecord& image = loader ? watch.setup.loader : watch.setup.modemCode;
        trace->comment(0, trace::imageSizeComment(loader, {image.bytes, image.records}));
      }
    } catch (const std::system_error& error) {
      say(error.what());  // names the file
      return {EX_CANTCREAT, error.what()};
    }
    machine.line().setTrace(trace.get());
  }
  watch.reading.emplace(ImageSize{watch.setup.loader.bytes, watch.setup.loader.records},
                        ImageSize{watch.setup.modemCode.bytes, watch.setup.modemCode.records},
                        [&machine] { return machine.now(); });
  machine.line().setObserver(&watch.reading->observer());
  FarEnd farEnd;
  plugFarEnd(options, machine, std::move(device), farEnd);

  // The screen on the terminal, standard output where it is sent.
  const int controllingTerminal = ::isatty(STDOUT_FILENO) == 1 ? -1 : openControllingTerminal();
  RunOutputs outputs(planFor(options, controllingTerminal), STDOUT_FILENO, controllingTerminal);
  watch.reading->setProgressListener(
      [&outputs](const ImageProgress& progress) { outputs.progress(progress); });
  outputs.setProgressCatchUp([&watch] { watch.reading->catchUp(); });

  HostTerminal terminal(STDIN_FILENO, outputs.screenTerminal());
  DescriptorKeySource keys(STDIN_FILENO);
  pc::MachineKeyboard keyboard;
  pc::DosEnvironment dos(outputs.standardOutput(), outputs.display(), keyboard);
  dos.makeCurrent();
  const ConfigLineWatch configLines(dos);
  LockedKeyboardExit lockedKeyboard(
      keys, {[&machine] { return !machine.biosHandlesKeys(); },
             [&dos](std::string_view hint) { dos.showHostNote(hint); }, [] { ::raise(SIGINT); }});
  machine.setKeySource(&lockedKeyboard);

  ProgramArguments arguments(options.programArguments);
  RunEnd end = runToTheEnd(machine, arguments);
  end.time = machine.now();
  outputs.setProgressCatchUp(nullptr);
  watch.record = watch.reading->finish(end.time, watch.figures);
  if (end.lineLost) {
    end.reason = lostLineReason(options.linePath, end.reason, end.time, watch.record,
                                watch.reading->pcFrames(), farEnd.bridge->bytesTaken());
  }
  if (end.reason.empty()) {
    end.status = runState.currentStatus;  // the program's final status, as it ended
  }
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
    if (const std::string unsent = configLines.unsentLine(watch.record); !unsent.empty()) {
      say(unsent);
    }
  }
  end.exitCode = closeTrace(trace.get(), machine, end);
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
  outcome.lineLost = end.lineLost;
  outcome.seconds = watch.setup.simulatedClock
                        ? static_cast<double>(end.time) / static_cast<double>(pc::kSecond)
                        : wallSeconds;
  try {
    summary.commit(summaryJson(watch.setup, watch.record, watch.figures, outcome));
  } catch (const std::runtime_error& error) {
    say(error.what());  // names the file
    return end.exitCode == 0 ? EX_IOERR : end.exitCode;
  }
  return end.exitCode;
}

int runProgram(const KpzOptions& options, const Firmware& firmware) {
  StopSignals signals;
  // Made first, so that a record that cannot be written stops the run before it starts.
  std::unique_ptr<SummaryFile> summary;
  if (!options.summaryPath.empty()) {
    try {
      summary = std::make_unique<SummaryFile>(options.summaryPath);
    } catch (const std::runtime_error& error) {
      say(error.what());  // names the file
      return EX_CANTCREAT;
    }
  }
  RunSetup setup = setupFor(options, firmware);
  RunWatch watch{std::move(setup), {}, {}, {}};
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
  // The firmware is read and checked before anything runs: no credits
  // screen, no device and no trace file for a file the modem cannot take.
  const FirmwareLoad load = loadFirmware(options.loaderHex, options.modemHex);
  if (!load.firmware) {
    if (load.exitCode == EX_DATAERR) {
      std::fprintf(stderr, "%s\n", load.error.c_str());
    } else {
      std::fprintf(stderr, "kpz: %s\n", load.error.c_str());
    }
    return load.exitCode;
  }
  const Firmware& firmware = *load.firmware;
  if (options.showFirmware) {
    std::fputs(firmwareReport(firmware).c_str(), stdout);
    return 0;
  }
  if (const std::string error = fillImageStore(firmware); !error.empty()) {
    std::fprintf(stderr, "kpz: %s\n", error.c_str());
    return EX_SOFTWARE;
  }
  // A fault tied to a record must name one of the images this run sends.
  if (const std::string error = recordFaultError(options.modem.faults); !error.empty()) {
    std::fprintf(stderr, "kpz: --modem-fault=%s\nTry 'kpz --help' for more information.\n",
                 error.c_str());
    return EX_USAGE;
  }
  if (!options.dumpImage.empty()) {
    return dumpImage(options.dumpImage, stdout);
  }
  if (!options.linePath.empty() && firmware.carriesTestFirmware() && !options.testFirmware) {
    std::fprintf(stderr,
                 "kpz: refusing to send the built-in test firmware to %s: give the modem's own "
                 "images with --loader-hex=FILE and --modem-hex=FILE, or --test-firmware to "
                 "send the test firmware anyway\n",
                 options.linePath.c_str());
    return EX_USAGE;
  }
  KpzOptions run = options;
  expectFirmware(firmware, run.modem);
  // What fails before the run starts (the terminal's modes cannot be set, say)
  // has changed nothing that needs giving back.
  try {
    return runProgram(run, firmware);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "kpz: %s\n", error.what());
    return EX_IOERR;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kpz: internal error: %s\n", error.what());
    return EX_SOFTWARE;
  }
}
