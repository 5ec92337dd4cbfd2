// kpz-trace on the traces of whole fast-mode downloads: the stages and figures
// it finds against what the run did, its exit statuses, and a dump of the two
// wires that an independent UART decoder (sigrok-cli) reads back to exactly
// the bytes of the trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/download_support.h"
#include "tests/run_program.h"
#include "trace/number_format.h"
#include "trace/summary.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"

#ifdef KPZ_TRACE_BINARY

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KPZ_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KPZ_HAS_ADDRESS_SANITIZER
#define KPZ_HAS_ADDRESS_SANITIZER 0
#endif


namespace kpz::testing {
namespace {

using trace::StageKind;

// A program on the PATH, as a shell would find it; empty when there is none.
std::filesystem::path findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// kpz in fast mode with its trace left in `directory`.
std::filesystem::path tracedDownload(const ScratchDirectory& directory,
                                     const std::vector<std::string>& switches) {
  const KpzRun run = runKpz(switches, "", &directory);
  EXPECT_EQ(run.run.exitCode, 0) << run.run.err;
  return directory.path() / "line.trace";
}

// What the modem says it did: "line held N times" in its verdict comments. It
// counts the times it decided to hold the line; in fast mode each of those
// XOFFs goes out (in real time an XOFF and the XON after it can cancel out
// before either is sent).
std::size_t holdsTheModemCounted(const trace::TraceFile& file) {
  std::size_t holds = 0;
  const std::regex held("line held ([0-9]+) times");
  for (const trace::Comment& comment : file.comments) {
    std::smatch match;
    const std::string text = comment.text;
    if (std::regex_search(text, match, held)) {
      holds += std::stoul(match[1]);
    }
  }
  return holds;
}

std::string txBytes(const trace::TraceFile& file, const trace::Stage& stage) {
  std::string bytes;
  for (std::size_t i = stage.firstFrame; i < stage.endFrame; ++i) {
    if (file.frames[i].toModem()) {
      bytes.push_back(static_cast<char>(file.frames[i].byte));
    }
  }
  return bytes;
}

TEST(KpzTrace, FindsEveryStageOfAWholeDownload) {
  for (const char* rate : {"/b=57600", "/b=115200"}) {
    SCOPED_TRACE(rate);
    ScratchDirectory directory;
    const trace::TraceFile file = trace::readTrace(tracedDownload(directory, {"/q", rate}));
    const trace::Summary summary = trace::summarise(file, trace::buildTimeline(file), "line.trace");
    const trace::Timeline& timeline = summary.timeline;

    using K = StageKind;
    std::vector<K> kinds;
    for (const trace::Stage& stage : timeline.stages) {
      kinds.push_back(stage.kind);
    }
    ASSERT_EQ(kinds,
              (std::vector<K>{K::kWakeUp, K::kProbe, K::kIdentification, K::kErase, K::kLoader,
                              K::kLoaderCheck, K::kReset, K::kWakeUp, K::kProbe, K::kIdentification,
                              K::kErase, K::kModemCode, K::kModemCodeCheck}));
    // The streams hold exactly the images, byte for byte.
    EXPECT_EQ(txBytes(file, timeline.stages[4]), loaderImage());
    EXPECT_EQ(txBytes(file, timeline.stages[11]), modemCodeImage());
    ASSERT_EQ(summary.streams.size(), 2u);
    EXPECT_EQ(summary.streams[1].bytes, modemCodeImage().size());
    ASSERT_EQ(timeline.verdicts.size(), 2u);
    EXPECT_EQ(timeline.verdicts[0].byte, wire::kSuccess);
    EXPECT_EQ(timeline.verdicts[1].byte, wire::kSuccess);
    // The holds it finds are the ones the modem counted.
    EXPECT_EQ(summary.holds.count, holdsTheModemCounted(file));
    EXPECT_EQ(summary.holds.unreleased, 0u);
    std::string odd;
    for (const trace::Oddity& oddity : timeline.oddities) {
      odd += oddity.what + "; ";
    }
    EXPECT_EQ(odd, "");
  }
}

TEST(KpzTrace, SaysWhereADownloadWentWrong) {
  ScratchDirectory directory;
  const KpzRun run = runKpz({"/q", "--modem-fault=xoff-hold"}, "", &directory);
  EXPECT_EQ(run.run.exitCode, 13);
  const ProgramRun summary =
      runProgram(KPZ_TRACE_BINARY, {"summary", (directory.path() / "line.trace").string()});
  EXPECT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find("no verdict"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("holds still on when the trace ended: 1"), std::string::npos)
      << summary.out;
}

TEST(KpzTrace, ExitStatusesSayWhatWentWrong) {
  ScratchDirectory directory;
  directory.write("bad.txt", "0.5 tx A5 57600\n0.6 tx A5\n");
  directory.write("good.txt", "0.5 tx A5 57600\n");
  const std::string bad = (directory.path() / "bad.txt").string();
  const std::string good = (directory.path() / "good.txt").string();
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"summary", bad}, 65, bad + ":2: expected a bit rate"},
      {{"summary", (directory.path() / "none.txt").string()}, 66, "cannot open"},
      {{"plot", bad}, 64, "plot needs -o FILE"},
      {{"vcd", bad, "-o", (directory.path() / "no-dir" / "x.vcd").string()}, 65, ":2:"},
      {{"vcd", good, "-o", (directory.path() / "no-dir" / "x.vcd").string()}, 73, "cannot create"},
      {{"summary", good, "--session=2"}, 64, "holds 1 session, not 2"},
  };
  // An empty window is no error, but is said.
  for (const char* command : {"plot", "vcd"}) {
    SCOPED_TRACE(command);
    const ProgramRun run = runProgram(
        KPZ_TRACE_BINARY,
        {command, good, "-o", (directory.path() / "out").string(), "--from=3", "--to=4"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "kpz-trace: no frame lies wholly inside the window\n");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun run = runProgram(KPZ_TRACE_BINARY, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// The peak resident memory of a program run on `arguments` with `input` as its
// standard input, in kB, as the kernel counted it for the child.
[[maybe_unused]] long peakKilobytes(const std::vector<std::string>& arguments,
                                    const std::string& input) {
  std::string list;
  for (const std::string& argument : arguments) {
    list += "'" + argument + "',";
  }
  const ProgramRun run = runProgram(
      "/usr/bin/env",
      {"python3", "-c",
       "import resource, subprocess, sys\n"
       "with open(sys.argv[1], 'rb') as f:\n"
       "  done = subprocess.run([" +
           list +
           "], stdin=f, stdout=subprocess.DEVNULL)\n"
           "print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
       input});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  int status = -1;
  long kilobytes = -1;
  std::istringstream(run.out) >> status >> kilobytes;
  EXPECT_EQ(status, 0) << run.out;
  return kilobytes;
}

// A whole download's trace is read as it comes, from a file or from standard
// input, in bounded memory; something that never ends a line fails at once.
TEST(KpzTrace, ReadsATraceAsAStream) {
  ScratchDirectory directory;
  const std::filesystem::path tracePath = tracedDownload(directory, {"/q", "/b=115200"});
  const ProgramRun fromFile = runProgram(KPZ_TRACE_BINARY, {"summary", tracePath.string()});
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
  std::ostringstream traceText;
  traceText << std::ifstream(tracePath, std::ios::binary).rdbuf();
  ProgramOptions piped;
  piped.input = traceText.str();
  const ProgramRun fromInput = runProgram(KPZ_TRACE_BINARY, {"summary", "-"}, piped);
  ASSERT_EQ(fromInput.exitCode, 0) << fromInput.err;
  const auto body = [](const std::string& out) { return out.substr(out.find('\n')); };
  EXPECT_EQ(body(fromInput.out), body(fromFile.out)) << "all but the name of the source";

  // Some 330,000 frames: the frames of a session are all that grows. (The
  // sanitizers' shadow memory would be counted too.)
#if !defined(__SANITIZE_ADDRESS__) && !KPZ_HAS_ADDRESS_SANITIZER
  for (const std::string& source : {tracePath.string(), std::string("-")}) {
    SCOPED_TRACE(source);
    EXPECT_LT(peakKilobytes({KPZ_TRACE_BINARY, "summary", source}, tracePath.string()), 16 * 1024);
  }
#endif

  ProgramOptions quick;
  quick.timeoutSeconds = 10;  // read to its end, it would never stop
  const ProgramRun zero = runProgram(KPZ_TRACE_BINARY, {"summary", "/dev/zero"}, quick);
  EXPECT_EQ(zero.exitCode, 65);
  EXPECT_EQ(zero.err, "kpz-trace: /dev/zero:1: a line longer than 8192 bytes: not a trace\n");
}

// The dump of `window` read back by sigrok's UART decoder at `baud`: each
// wire's bytes exactly those of the frames wholly inside the window.
void expectDecodedBack(const std::filesystem::path& tracePath, const trace::TimeWindow& window,
                       unsigned baud, const ScratchDirectory& directory) {
  const std::filesystem::path sigrok = findOnPath("sigrok-cli");
  ASSERT_FALSE(sigrok.empty()) << "sigrok-cli is not installed; tools/install-deps tests "
                                  "installs it (Debian's sigrok-cli)";
  const std::string vcd = (directory.path() / "window.vcd").string();
  const ProgramRun dump =
      runProgram(KPZ_TRACE_BINARY, {"vcd", tracePath.string(), "-o", vcd,
                                    "--from=" + trace::plainSeconds(window.from),
                                    "--to=" + trace::plainSeconds(window.to)});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.err, "");

  std::string expectedTx;
  std::string expectedRx;
  for (const trace::Frame& frame : trace::readTrace(tracePath).frames) {
    if (window.holds(frame)) {
      (frame.toModem() ? expectedTx : expectedRx).push_back(static_cast<char>(frame.byte));
    }
  }
  ASSERT_FALSE(expectedTx.empty());
  for (const char* wireName : {"tx", "rx"}) {
    SCOPED_TRACE(wireName);
    // 1 ns samples thinned to 10 MHz: 87 samples a bit at 115200 bps.
    const ProgramRun decoded =
        runProgram(sigrok.string(), {"-i", vcd, "-I", "vcd:downsample=100", "-P",
                                     "uart:baudrate=" + std::to_string(baud) + ":rx=rx:tx=tx", "-B",
                                     std::string("uart=") + wireName});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out, std::string(wireName) == "tx" ? expectedTx : expectedRx);
  }
}

// The loader stage at 115200 bps: the image on one wire, the modem's XOFFs,
// XONs and verdict on the other, all at one rate for the decoder.
TEST(KpzTrace, DumpOfTheWiresDecodesBackToTheTrace) {
  ScratchDirectory directory;
  const std::filesystem::path tracePath = tracedDownload(directory, {"/q", "/b=115200"});
  const trace::TraceFile file = trace::readTrace(tracePath);
  const trace::Timeline timeline = trace::buildTimeline(file);
  ASSERT_GE(timeline.stages.size(), 6u);
  const trace::Stage& loader = timeline.stages[4];
  const trace::Stage& check = timeline.stages[5];
  ASSERT_EQ(loader.kind, StageKind::kLoader);
  ASSERT_EQ(check.kind, StageKind::kLoaderCheck);
  trace::TimeWindow window;
  window.from = loader.start;
  window.to = check.end;
  std::string loaderSent;
  for (const trace::Frame& frame : file.frames) {
    if (window.holds(frame) && frame.toModem()) {
      loaderSent.push_back(static_cast<char>(frame.byte));
    }
  }
  ASSERT_EQ(loaderSent, loaderImage());
  expectDecodedBack(tracePath, window, 115200, directory);
}

// A window cut from the middle of the modem code: its last frame's stop bit
// changes no level, and the dump still holds all of it.
TEST(KpzTrace, DumpOfAWindowHoldsItsLastStopBit) {
  ScratchDirectory directory;
  const std::filesystem::path tracePath = tracedDownload(directory, {"/q"});
  trace::TimeWindow window;
  window.from = 20 * trace::kSecond;
  window.to = window.from + 50 * trace::kMillisecond;
  expectDecodedBack(tracePath, window, 57600, directory);
}

}  // namespace
}  // namespace kpz::testing

#endif  // KPZ_TRACE_BINARY
