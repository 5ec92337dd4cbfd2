/*
 * Turns the arguments of kpz-trace into a TraceOptions or a usage error, and builds the help text
 * from the same two tables, one of commands and one of options. readOptions walks the arguments,
 * stores option values through the table's entries and hands the other words to a callback. Only
 * then does parseTraceOptions take the command and the file from those words and check which
 * options go together, because options may come before the command. An empty string stands for "no
 * error" throughout.
 */
#include "host/cli/trace_options.h"

#include <sysexits.h>

#include <charconv>
#include <string_view>

#include "host/cli/option_table.h"

namespace kpz::host {
namespace {

// The commands, each a bit in the entries' `commands`.
struct CommandRow {
  std::string_view name;
  TraceCommand command;
  unsigned bit;
  std::string_view output;  // the file -o names in the usage line; empty: standard output
  std::string_view help;
};

// Distinct bits, so that one entry can belong to several commands: kPlot | kVcd is 6. traceUsage
// passes them to synopsisItems; parseTraceOptions does not read them and checks by hand what a
// command accepts.
constexpr unsigned kSummary = 1;
constexpr unsigned kPlot = 2;
constexpr unsigned kVcd = 4;

constexpr CommandRow kCommands[] = {
    {"summary", TraceCommand::kSummary, kSummary, "",
     "duration, bytes each way, bit rates, stages, line use,\n"
     "flow-control holds, the longest silence, anything odd"},
    {"plot", TraceCommand::kPlot, kPlot, "OUT.svg",
     "a timeline picture as SVG: bytes per second each way,\n"
     "holds shaded, stages, rate changes and verdicts marked"},
    {"vcd", TraceCommand::kVcd, kVcd, "OUT.vcd",
     "the tx and rx wires as a Value Change Dump, for a logic\n"
     "analyser's viewer or a UART decoder"},
};

// "summary, plot or vcd".
std::string commandNames() {
  std::string names;
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    names += i == 0 ? "" : i + 1 == std::size(kCommands) ? " or " : ", ";
    names += kCommands[i].name;
  }
  return names;
}

std::string readOutput(TraceOptions& options, const OptionValue& value) {
  // Covers a missing value and --output= alike. Because an empty name is never stored,
  // parseTraceOptions can read an empty output as "no -o given".
  if (value.text.empty()) {
    return std::string(value.name) + " needs a file name";
  }
  options.output = value.text;
  return {};
}

// field is one bound of options.window, chosen by the entry's lambda. It is written only after the
// text has parsed, so on an error the bound keeps its old value.
std::string readTime(TraceOptions& options, trace::Nanoseconds& field, const OptionValue& value) {
  const std::string says = std::string(value.name) + " takes seconds since power-on such as 2.35";
  if (!value.given) {
    return says;
  }
  const std::optional<trace::Nanoseconds> time = trace::parseSeconds(value.text);
  if (!time) {
    return says + ", not '" + value.text + "'";
  }
  field = *time;
  // Recorded apart from the bounds: --from=0 may leave the window as it was, yet summary must
  // still refuse it.
  options.windowGiven = true;
  return {};
}

std::string readSession(TraceOptions& options, const OptionValue& value) {
  const std::string says = std::string(value.name) + " takes a session number from 1";
  if (!value.given) {
    return says;
  }
  const std::string& text = value.text;
  unsigned session = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), session);
  // The whole text must be a number: for "3x" end stops at the x, "-1" fails because from_chars
  // takes no minus sign for an unsigned, a value too large sets error, and 0 is refused because
  // sessions count from 1.
  if (error != std::errc() || end != text.data() + text.size() || session == 0) {
    return says + ", not '" + text + "'";
  }
  options.session = session;
  return {};
}

using Entry = OptionEntry<TraceOptions>;

constexpr Entry kEntries[] = {
    {.name = "--output",
     .shortName = "-o",
     .value = "FILE",
     .help = "write the picture or dump to FILE ('-': standard output)",
     .apply = readOutput,
     .synopsis = Synopsis::kRequired,
     .commands = kPlot | kVcd},
    {.name = "--json",
     .help = "the summary as JSON, with plain numbers",
     .flag = &TraceOptions::json,
     .commands = kSummary},
    {.name = "--from",
     .value = "S",
     .help = "start of the window, in seconds since power-on",
     .apply = [](TraceOptions& o, const OptionValue& v) { return readTime(o, o.window.from, v); },
     .commands = kPlot | kVcd},
    {.name = "--to",
     .value = "S",
     .help = "end of the window (the dump holds only frames wholly inside)",
     .apply = [](TraceOptions& o, const OptionValue& v) { return readTime(o, o.window.to, v); },
     .commands = kPlot | kVcd},
    {.name = "--session",
     .value = "N",
     .help = "one session of a kpz-modem trace that holds several",
     .apply = readSession,
     .commands = kSummary | kPlot | kVcd},
    {.name = "--help",
     .shortName = "-h",
     .help = "show this text",
     .flag = &TraceOptions::help,
     .synopsis = Synopsis::kHidden},
    {.name = "--version",
     .help = "show the version",
     .flag = &TraceOptions::version,
     .synopsis = Synopsis::kHidden},
};

// The reason goes unused, so --json=1, a value given to a flag, reads the same as an option that
// does not exist.
std::string refuse(Refusal /*refusal*/, const std::string& typed, std::string_view /*name*/) {
  return "unknown option '" + typed + "'";
}

// Any argument that starts with '-' but "-" (standard input) is an option.
constexpr OptionTable<TraceOptions> kTable{kEntries, true, refuse, 17};

// Starts from a fresh result, so the options read before the error are dropped and the caller sees
// defaults.
TraceOptionsResult usageError(const std::string& message) {
  TraceOptionsResult result;
  result.error = "kpz-trace: " + message + "\nTry 'kpz-trace --help'.";
  result.exitCode = EX_USAGE;
  return result;
}

}  // namespace

std::string traceUsage() {
  std::string usage;
  for (const CommandRow& command : kCommands) {
    // The seven blanks match the width of "Usage: ", which keeps the commands in one column.
    usage += usage.empty() ? "Usage: " : "       ";
    usage += "kpz-trace ";
    usage += command.name;
    usage += " FILE";
    for (const std::string& item : synopsisItems(kTable, command.bit, command.output)) {
      usage += " " + item;
    }
    usage += "\n";
  }
  usage += "Reads a line trace of kpz or kpz-modem (--trace=FILE; '-': standard input).\n\n";
  for (const CommandRow& command : kCommands) {
    usage += helpRow(command.name, command.help, {}, kTable.helpColumn);
  }
  return usage + optionHelp(kTable) +
         "\n"
         "Exit status: 0 when done; 64 for a bad command line or a session the trace\n"
         "does not hold; 65 when a line of the trace is neither a frame nor a comment\n"
         "(or is longer than any trace line); 66 when the trace cannot be opened; 73\n"
         "when the output cannot be created; 74 when it cannot be written.\n";
}

TraceOptionsResult parseTraceOptions(const std::vector<std::string>& arguments) {
  TraceOptionsResult result;
  TraceOptions& options = result.options;
  std::vector<std::string> operands;
  // The empty string means no error, so any number of words is accepted here and counted later.
  const auto operand = [&](const std::string& argument) {
    operands.push_back(argument);
    return std::string();
  };
  if (std::string error = readOptions(kTable, arguments, options, operand); !error.empty()) {
    return usageError(error);
  }
  // Comes before the operand checks, so that -h alone is enough, with no command or file.
  if (options.help || options.version) {
    return result;
  }
  if (operands.empty()) {
    return usageError(std::string("no command: ") + commandNames());
  }
  const std::string& command = operands[0];
  const CommandRow* row = nullptr;
  for (const CommandRow& candidate : kCommands) {
    if (candidate.name == command) {
      row = &candidate;
    }
  }
  if (row == nullptr) {
    return usageError("unknown command '" + command + "': " + commandNames());
  }
  options.command = row->command;
  if (operands.size() < 2) {
    return usageError(command + " needs a trace file");
  }
  if (operands.size() > 2) {
    return usageError("more than one trace file: '" + operands[1] + "' and '" + operands[2] + "'");
  }
  options.input = operands[1];
  if (options.command == TraceCommand::kSummary) {
    if (!options.output.empty()) {
      return usageError("summary writes to standard output; -o is for plot and vcd");
    }
    if (options.windowGiven) {
      return usageError("summary covers the whole trace; --from and --to are for plot and vcd");
    }
  } else {
    if (options.json) {
      return usageError("--json is for summary");
    }
    if (options.output.empty()) {
      return usageError(command + " needs -o FILE (or -o - for standard output)");
    }
  }
  // Equal bounds are refused too: --from=2 --to=2 leaves no time between them. With only one of
  // the options given, the other bound is TimeWindow's default.
  if (options.window.from >= options.window.to) {
    return usageError("the window is empty: --from must come before --to");
  }
  return result;
}

}  // namespace kpz::host
