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
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/cli/trace_options.h"
#include "host/cli/version.h"
#include "sim/trace.h"
#include "trace/one_session.h"
#include "trace/session_summaries.h"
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

// A session's summary in the form asked for, named once the number of sessions is known.
std::string formatOne(const TraceOptions& options, trace::Summary summary, std::size_t session,
                      std::size_t sessions) {
  summary.source = sessionName(options, session, sessions);
  return options.json ? trace::formatSummaryJson(summary) : trace::formatSummary(summary);
}

int summarise(const TraceOptions& options, std::vector<trace::Summary>& summaries,
              const std::vector<std::size_t>& numbers, std::size_t sessions) {
  std::string text;
  const bool several = summaries.size() > 1;
  if (options.json && several) {
    text += "[\n";
  }
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    std::string entry = formatOne(options, std::move(summaries[i]), numbers[i], sessions);
    if (options.json) {
      // Each object ends its own line; all but the last get their comma before
      // that line break.
      if (several && i + 1 < summaries.size() && !entry.empty() && entry.back() == '\n') {
        entry.back() = ',';
        entry += '\n';
      }
    } else if (i > 0) {
      text += '\n';
    }
    text += entry;
  }
  if (options.json && several) {
    text += "]\n";
  }
  return writeOutput(options, text);
}

// Room made for a trace of `bytes` bytes, by a splitter that keeps its frames.
template <typename Splitter>
void expectBytes(Splitter& splitter, std::size_t bytes) {
  if constexpr (requires { splitter.expectBytes(bytes); }) {
    splitter.expectBytes(bytes);
  }
}

// Closes a file the reader opened; standard input stays open.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin) {
      std::fclose(file);
    }
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The input the options name, opened for reading, with a word to the user
// when it waits for a writer; throws TraceError when it cannot be opened.
File openInput(const TraceOptions& options) {
  if (options.input == "-") {
    if (::isatty(STDIN_FILENO) == 1) {
      std::fprintf(stderr, "kpz-trace: reading a trace from the terminal (Ctrl-D ends it)\n");
    }
    return File(stdin);
  }
  // A pipe's open waits for the program that writes to it.
  struct stat status {};
  if (::stat(options.input.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
    std::fprintf(stderr, "kpz-trace: waiting for a program to write to the pipe %s\n",
                 options.input.c_str());
  }
  File file(std::fopen(options.input.c_str(), "rb"));
  if (!file) {
    throw trace::TraceError(options.input, 0, std::string("cannot open: ") + std::strerror(errno));
  }
  return file;
}

// The exit status of a trace that could not be read, told the user.
int readFailed(const trace::TraceError& error) {
  std::fprintf(stderr, "kpz-trace: %s\n", error.what());
  return error.line() == 0 ? EX_NOINPUT : EX_DATAERR;
}

std::string inputName(const TraceOptions& options) {
  return options.input == "-" ? "standard input" : options.input;
}

// Reads the input named by the options into `splitter` (a sink that tells
// the sessions), then tells it the trace has ended; an exit status.
template <typename Splitter>
int readInput(const TraceOptions& options, Splitter& splitter) {
  try {
    const File file = openInput(options);
    expectBytes(splitter, trace::regularFileBytes(file.get()));
    trace::readTrace(file.get(), inputName(options), splitter);
    splitter.finish();
  } catch (const trace::TraceError& error) {
    return readFailed(error);
  }
  return 0;
}

// Whether the sessions a trace holds allow what the options ask; an exit status.
int checkSessions(const TraceOptions& options, std::size_t sessions) {
  const bool summary = options.command == TraceCommand::kSummary;
  if (options.session) {
    if (*options.session > sessions) {
      std::fprintf(stderr, "kpz-trace: %s holds %zu session%s, not %u\n", options.input.c_str(),
                   sessions, sessions == 1 ? "" : "s", *options.session);
      return EX_USAGE;
    }
  } else if (sessions > 1 && !summary) {
    std::fprintf(stderr,
                 "kpz-trace: %s holds %zu sessions, each timed from its own power-on; "
                 "choose one with --session=N\n",
                 options.input.c_str(), sessions);
    return EX_USAGE;
  }
  return 0;
}

// A summary of each session (or of the one asked for), worked out frame by
// frame as the trace is read: no frame is kept.
int summariseInput(const TraceOptions& options) {
  std::vector<trace::Summary> summaries;
  std::vector<std::size_t> numbers;
  trace::SessionSummaries splitter(options.input, [&](std::size_t number, trace::Summary&& one) {
    if (!options.session || number == *options.session - 1) {
      summaries.push_back(std::move(one));
      numbers.push_back(number);
    }
  });
  if (const int status = readInput(options, splitter); status != 0) {
    return status;
  }
  if (const int status = checkSessions(options, splitter.sessions()); status != 0) {
    return status;
  }
  return summarise(options, summaries, numbers, splitter.sessions());
}

// An input that can be read again from `start`: a regular file as it is,
// anything else (a pipe, a terminal) copied first to a temporary file, which
// goes when it is closed.
File rereadable(File file, const std::string& name, long& start) {
  start = std::ftell(file.get());
  struct stat status {};
  if (start >= 0 && ::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode)) {
    return file;
  }
  start = 0;
  File copy(std::tmpfile());
  if (!copy) {
    throw std::runtime_error("cannot make a temporary copy of " + name + ": " +
                             std::strerror(errno));
  }
  std::vector<char> buffer(std::size_t{1} << 16);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (std::fwrite(buffer.data(), 1, got, copy.get()) != got) {
      throw std::runtime_error("cannot write a temporary copy of " + name + ": " +
                               std::strerror(errno));
    }
  }
  if (std::ferror(file.get()) != 0) {
    throw trace::TraceError(name, 0, std::string("cannot read: ") + std::strerror(errno));
  }
  if (std::fflush(copy.get()) != 0 || std::fseek(copy.get(), 0, SEEK_SET) != 0) {
    throw std::runtime_error("cannot write a temporary copy of " + name + ": " +
                             std::strerror(errno));
  }
  return copy;
}

// Hands the frames on to `sink`, noting whether any lies wholly inside the window.
class WindowWatch : public trace::TraceSink {
 public:
  WindowWatch(const trace::TimeWindow& window, trace::TraceSink& sink)
      : window_(window), sink_(sink) {}
  void frame(const trace::Frame& frame) override {
    inside_ = inside_ || window_.holds(frame);
    sink_.frame(frame);
  }
  void comment(trace::Comment comment) override { sink_.comment(std::move(comment)); }
  bool inside() const { return inside_; }

 private:
  trace::TimeWindow window_;
  trace::TraceSink& sink_;
  bool inside_ = false;
};

// The picture of the session asked for, read in two passes with no frame
// kept: the session's timeline first, which sets the picture's time scale,
// then its frames gathered into the bars and counts over that scale.
int plotInput(const TraceOptions& options) {
  const std::size_t wanted = options.session ? *options.session - 1 : 0;
  const std::string name = inputName(options);
  File file;
  long start = 0;
  trace::TimelineBuilder builder;
  trace::OneSession first(wanted, builder);
  try {
    file = rereadable(openInput(options), name, start);
    trace::readTrace(file.get(), name, first);
    first.finish();
  } catch (const trace::TraceError& error) {
    return readFailed(error);
  }
  const std::size_t sessions = first.sessions();
  if (const int status = checkSessions(options, sessions); status != 0) {
    return status;
  }
  const trace::Timeline timeline = builder.finishTimeline();
  trace::plot::PlotFrames frames(trace::plotScale(timeline, options.window));
  WindowWatch watch(options.window, frames);
  trace::OneSession second(wanted, watch);
  if (std::fseek(file.get(), start, SEEK_SET) != 0) {
    throw std::runtime_error("cannot read " + name + " again: " + std::strerror(errno));
  }
  try {
    trace::readTrace(file.get(), name, second);
  } catch (const trace::TraceError& error) {
    return readFailed(error);
  }
  if (!watch.inside()) {
    std::fprintf(stderr, "kpz-trace: no frame lies wholly inside the window\n");
  }
  return writeOutput(options, trace::plotSvg(frames, timeline, options.window,
                                             sessionName(options, wanted, sessions)));
}

int run(const TraceOptions& options) {
  if (options.command == TraceCommand::kSummary) {
    return summariseInput(options);
  }
  if (options.command == TraceCommand::kPlot) {
    return plotInput(options);
  }
  // The session asked for is kept as it is read, the others let go as they end.
  const std::size_t wanted = options.session ? *options.session - 1 : 0;
  std::optional<trace::TraceFile> chosen;
  trace::SessionSplitter splitter([&](std::size_t number, trace::TraceFile&& session) {
    if (number == wanted) {
      chosen = std::move(session);
    }
  });
  // A dump needs only the frames of its window.
  splitter.keepOnly(options.window);
  if (const int status = readInput(options, splitter); status != 0) {
    return status;
  }
  const std::size_t sessions = splitter.sessions();
  if (const int status = checkSessions(options, sessions); status != 0) {
    return status;
  }
  const trace::TraceFile& session = *chosen;
  const std::string source = sessionName(options, wanted, sessions);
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
