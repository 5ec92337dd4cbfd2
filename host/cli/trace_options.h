// The command line of kpz-trace: a command (summary, plot or vcd), the trace
// file, and the options of one table, which --help shows with the usage lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trace/trace_reader.h"

namespace kpz::host {

enum class TraceCommand { kSummary, kPlot, kVcd };

struct TraceOptions {
  TraceCommand command = TraceCommand::kSummary;
  std::string input;
  std::string output;  // -o; "-" or empty: standard output
  bool json = false;
  trace::TimeWindow window;
  bool windowGiven = false;         // --from or --to, even at the whole trace's bounds
  std::optional<unsigned> session;  // of a kpz-modem trace, from 1
  bool help = false;
  bool version = false;
};

struct TraceOptionsResult {
  TraceOptions options;
  std::string error;  // empty when the command line is good
  int exitCode = 0;   // 64 with an error
};

// arguments: without the program's name.
TraceOptionsResult parseTraceOptions(const std::vector<std::string>& arguments);

// For --help and for usage errors.
std::string traceUsage();

}  // namespace kpz::host
