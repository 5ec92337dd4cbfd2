#include "host/cli/trace_options.h"

#include <sysexits.h>

#include <charconv>
#include <string_view>

namespace kpz::host {
namespace {

TraceOptionsResult usageError(const std::string& message) {
  TraceOptionsResult result;
  result.error = "kpz-trace: " + message + "\nTry 'kpz-trace --help'.";
  result.exitCode = EX_USAGE;
  return result;
}

}  // namespace

std::string traceUsage() {
  return "Usage: kpz-trace summary FILE [--json] [--session=N]\n"
         "       kpz-trace plot FILE -o OUT.svg [--from=S] [--to=S] [--session=N]\n"
         "       kpz-trace vcd FILE -o OUT.vcd [--from=S] [--to=S] [--session=N]\n"
         "Reads a line trace of kpz or kpz-modem (--trace=FILE; '-': standard input).\n"
         "\n"
         "  summary        duration, bytes each way, bit rates, stages, line use,\n"
         "                 flow-control holds, the longest silence, anything odd\n"
         "  plot           a timeline picture as SVG: bytes per second each way,\n"
         "                 holds shaded, stages, rate changes and verdicts marked\n"
         "  vcd            the tx and rx wires as a Value Change Dump, for a logic\n"
         "                 analyser's viewer or a UART decoder\n"
         "  -o FILE        write the picture or dump to FILE ('-': standard output)\n"
         "  --json         the summary as JSON, with plain numbers\n"
         "  --from=S       start of the window, in seconds since power-on\n"
         "  --to=S         end of the window (the dump holds only frames wholly inside)\n"
         "  --session=N    one session of a kpz-modem trace that holds several\n"
         "  --help         show this text\n"
         "  --version      show the version\n"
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
  bool optionsEnded = false;
  bool windowGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::string_view text = argument;
    if (optionsEnded || text == "-" || !text.starts_with("-")) {
      operands.push_back(argument);
      continue;
    }
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const std::string value = hasValue ? std::string(text.substr(equals + 1)) : std::string();
    if (text == "--") {
      optionsEnded = true;
    } else if (text == "--help") {
      options.help = true;
    } else if (text == "--version") {
      options.version = true;
    } else if (text == "--json") {
      options.json = true;
    } else if (text == "-o" || name == "--output") {
      if (text == "-o") {
        if (i + 1 == arguments.size()) {
          return usageError("-o needs a file name");
        }
        options.output = arguments[++i];
      } else if (hasValue && !value.empty()) {
        options.output = value;
      } else {
        return usageError("--output needs a file name");
      }
    } else if ((name == "--from" || name == "--to") && hasValue) {
      const std::optional<trace::Nanoseconds> time = trace::parseSeconds(value);
      if (!time) {
        return usageError(std::string(name) + " takes seconds since power-on such as 2.35, not '" +
                          value + "'");
      }
      (name == "--from" ? options.window.from : options.window.to) = *time;
      windowGiven = true;
    } else if (name == "--session" && hasValue) {
      unsigned session = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), session);
      if (error != std::errc() || end != value.data() + value.size() || session == 0) {
        return usageError("--session takes a session number from 1, not '" + value + "'");
      }
      options.session = session;
    } else {
      return usageError("unknown option '" + argument + "'");
    }
  }
  if (options.help || options.version) {
    return result;
  }
  if (operands.empty()) {
    return usageError("no command: summary, plot or vcd");
  }
  const std::string& command = operands[0];
  if (command == "summary") {
    options.command = TraceCommand::kSummary;
  } else if (command == "plot") {
    options.command = TraceCommand::kPlot;
  } else if (command == "vcd") {
    options.command = TraceCommand::kVcd;
  } else {
    return usageError("unknown command '" + command + "': summary, plot or vcd");
  }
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
    if (windowGiven) {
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
  if (options.window.from >= options.window.to) {
    return usageError("the window is empty: --from must come before --to");
  }
  return result;
}

}  // namespace kpz::host
