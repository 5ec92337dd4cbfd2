// kpz-trace: a line trace of kpz or kpz-modem read back as a summary, a
// timeline picture, or the two wires as a logic analyser would have seen them.
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/cli/trace_options.h"
#include "host/cli/version.h"
#include "sim/trace.h"
#include "trace/summary.h"
#include "trace/svg_plot.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"
#include "trace/vcd_writer.h"

namespace {

using kpz::host::TraceCommand;
using kpz::host::TraceOptions;
namespace trace = kpz::trace;

// Writes `text` to the output the options name; an exit status.
int writeOutput(const TraceOptions& options, const std::string& text) {
  if (options.output.empty() || options.output == "-") {
    std::cout << text << std::flush;
    if (!std::cout) {
      std::fprintf(stderr, "kpz-trace: cannot write to standard output\n");
      return EX_IOERR;
    }
    return 0;
  }
  int descriptor = -1;
  try {
    descriptor = kpz::pc::createForWriting(options.output, "the output");
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "kpz-trace: %s\n", error.what());  // names the file
    return EX_CANTCREAT;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(descriptor, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      std::fprintf(stderr, "kpz-trace: cannot write %s: %s\n", options.output.c_str(),
                   std::strerror(errno));
      ::close(descriptor);
      return EX_IOERR;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(descriptor) != 0) {
    std::fprintf(stderr, "kpz-trace: cannot write %s: %s\n", options.output.c_str(),
                 std::strerror(errno));
    return EX_IOERR;
  }
  return 0;
}

std::string sessionName(const TraceOptions& options, std::size_t session, std::size_t sessions) {
  return sessions > 1 ? options.input + ", session " + std::to_string(session + 1) : options.input;
}

int summarise(const TraceOptions& options, const std::vector<trace::TraceFile>& sessions,
              std::size_t first, std::size_t last) {
  std::string text;
  const bool several = last - first > 1;
  if (options.json && several) {
    text += "[\n";
  }
  for (std::size_t i = first; i < last; ++i) {
    const trace::Summary summary = trace::summarise(sessions[i], trace::buildTimeline(sessions[i]),
                                                    sessionName(options, i, sessions.size()));
    if (options.json) {
      // Each object ends its own line; all but the last get their comma before
      // that line break.
      std::string entry = trace::formatSummaryJson(summary);
      if (several && i + 1 < last && !entry.empty() && entry.back() == '\n') {
        entry.back() = ',';
        entry += '\n';
      }
      text += entry;
    } else {
      if (i > first) {
        text += '\n';
      }
      text += trace::formatSummary(summary);
    }
  }
  if (options.json && several) {
    text += "]\n";
  }
  return writeOutput(options, text);
}

int run(const TraceOptions& options) {
  trace::TraceFile file;
  try {
    if (options.input == "-") {
      if (::isatty(STDIN_FILENO) == 1) {
        std::fprintf(stderr, "kpz-trace: reading a trace from the terminal (Ctrl-D ends it)\n");
      }
      file = trace::readTrace(stdin, "standard input");
    } else {
      // A pipe's open waits for the program that writes to it.
      struct stat status {};
      if (::stat(options.input.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        std::fprintf(stderr, "kpz-trace: waiting for a program to write to the pipe %s\n",
                     options.input.c_str());
      }
      file = trace::readTrace(options.input);
    }
  } catch (const trace::TraceError& error) {
    std::fprintf(stderr, "kpz-trace: %s\n", error.what());
    return error.line() == 0 ? EX_NOINPUT : EX_DATAERR;
  }
  const std::vector<trace::TraceFile> sessions = trace::splitSessions(file);
  std::size_t first = 0;
  std::size_t last = sessions.size();
  if (options.session) {
    if (*options.session > sessions.size()) {
      std::fprintf(stderr, "kpz-trace: %s holds %zu session%s, not %u\n", options.input.c_str(),
                   sessions.size(), sessions.size() == 1 ? "" : "s", *options.session);
      return EX_USAGE;
    }
    first = *options.session - 1;
    last = first + 1;
  } else if (sessions.size() > 1 && options.command != TraceCommand::kSummary) {
    std::fprintf(stderr,
                 "kpz-trace: %s holds %zu sessions, each timed from its own power-on; "
                 "choose one with --session=N\n",
                 options.input.c_str(), sessions.size());
    return EX_USAGE;
  }

  if (options.command == TraceCommand::kSummary) {
    return summarise(options, sessions, first, last);
  }
  const trace::TraceFile& session = sessions[first];
  const std::string source = sessionName(options, first, sessions.size());
  if (options.command == TraceCommand::kPlot) {
    if (std::none_of(session.frames.begin(), session.frames.end(),
                     [&](const trace::Frame& frame) { return options.window.holds(frame); })) {
      std::fprintf(stderr, "kpz-trace: no frame lies wholly inside the window\n");
    }
    return writeOutput(
        options, trace::plotSvg(session, trace::buildTimeline(session), options.window, source));
  }
  std::ostringstream dump;
  const trace::VcdResult result = trace::writeVcd(session, options.window, source, dump);
  if (result.frames == 0) {
    std::fprintf(stderr, "kpz-trace: no frame lies wholly inside the window\n");
  }
  if (result.moved > 0) {
    std::fprintf(stderr,
                 "kpz-trace: %zu frames began before the one before them on their wire had "
                 "reached its stop bit; moved later to follow it\n",
                 result.moved);
  }
  return writeOutput(options, dump.str());
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const kpz::host::TraceOptionsResult parsed = kpz::host::parseTraceOptions(arguments);
  if (parsed.exitCode != 0) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return parsed.exitCode;
  }
  if (parsed.options.help) {
    std::fputs(kpz::host::traceUsage().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs(kpz::host::kpzTraceVersion().c_str(), stdout);
    return 0;
  }
  try {
    return run(parsed.options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kpz-trace: %s\n", error.what());
    return EX_IOERR;
  }
}
