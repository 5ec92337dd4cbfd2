// Files and devices given to the programs that are not what they seem: each is
// refused before anything runs, or said to be waited on, and none is replaced,
// left behind empty or waited on in silence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"

#if defined(KPZ_TRACE_BINARY) && defined(KPZ_MODEM_BINARY)

namespace kpz::testing {
namespace {

namespace fs = std::filesystem;

// A few frames of a trace: enough for kpz-trace to read back.
constexpr char kSmallTrace[] =
    "# 0.000000 UART divisor 2, 57600 bps\n"
    "0.001000 tx A5 57600\n"
    "0.001200 tx 5A 57600\n"
    "0.003000 rx 4B 57600\n";

// Runs a table of refusals in one scratch directory, then looks at that directory once after the
// last case. The targets are shared, so a case that replaced one would spoil the cases after it as
// well as the closing checks.
TEST(FilesAndDevices, WhatCannotBeWrittenOrReadIsRefusedAtOnce) {
  ScratchDirectory dir;
  // No case gives this pipe a reader, so a plain blocking open for writing would wait for ever.
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "records");
  // The link dangles: its relative target resolves beside it, and unit.json is never created here.
  // A write that followed the link would make that file appear, which the check for unit.json
  // below catches.
  fs::create_symlink("unit.json", dir.path() / "link.json");
  dir.write("small.trace", kSmallTrace);
  // A readable trace, so that plot and vcd have only their output to object to.
  const std::string small = (dir.path() / "small.trace").string();

  // An unusable output expects 73, unusable input 65. `says` is a part of the message looked for
  // in standard error, not the whole text.
  const struct {
    const char* what;
    std::string binary;
    std::vector<std::string> arguments;
    int exitCode;
    std::string says;
  } cases[] = {
      {"summary into a directory",
       KPZ_BINARY,
       {"--fast", "--summary=" + (dir.path() / "records").string(), "/p"},
       73,
       "a directory"},
      {"summary over a pipe",
       KPZ_BINARY,
       {"--fast", "--summary=" + fifo.string(), "/p"},
       73,
       "a pipe"},
      {"summary over a symbolic link",
       KPZ_BINARY,
       {"--fast", "--summary=" + (dir.path() / "link.json").string(), "/p"},
       73,
       "a symbolic link"},
      {"summary over a device",
       KPZ_BINARY,
       {"--fast", "--summary=/dev/null", "/p"},
       73,
       "a device"},
      {"trace into a pipe nobody reads",
       KPZ_BINARY,
       {"--fast", "--trace=" + fifo.string(), "/p"},
       73,
       "a pipe that no program reads"},
      {"modem's trace into a pipe nobody reads",
       KPZ_MODEM_BINARY,
       {"--pty", "--trace=" + fifo.string()},
       73,
       "a pipe that no program reads"},
      {"plot into a pipe nobody reads",
       KPZ_TRACE_BINARY,
       {"plot", small, "-o", fifo.string()},
       73,
       "a pipe that no program reads"},
      {"dump into a pipe nobody reads",
       KPZ_TRACE_BINARY,
       {"vcd", small, "-o", fifo.string()},
       73,
       "a pipe that no program reads"},
      {"a device that never ends a line",
       KPZ_TRACE_BINARY,
       {"summary", "/dev/zero"},
       65,
       "/dev/zero:1: a line longer than"},
      {"a device of endless random lines",
       KPZ_TRACE_BINARY,
       {"summary", "/dev/urandom"},
       65,
       "/dev/urandom:"},  // the first line that is no frame or comment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOptions options;
    options.timeoutSeconds = 20;  // a wait for ever fails here
    const ProgramRun run = runProgram(c.binary, c.arguments, options);
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");  // no banner, no pty path: nothing ran
  }
  // Nothing was replaced.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir.path() / "records"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists(dir.path() / "unit.json"));
  // directory_iterator leaves out `.` and `..`, and the test itself makes no dot name, so one
  // found here is a hidden file that a run left beside its target.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// Order is what counts here: the device has to be found missing before the trace file is created,
// or a failed run would leave an empty trace.
TEST(FilesAndDevices, ARefusedDeviceLeavesNoTraceBehind) {
  ScratchDirectory dir;
  const std::string missing = (dir.path() / "ttyUSB9").string();
  const fs::path tracePath = dir.path() / "t.txt";
  const std::string traceOption = "--trace=" + tracePath.string();
  // kpz needs --test-firmware here: with the built-in images and a --line it would otherwise stop
  // with 64, before it looked for the device.
  const struct {
    std::string binary;
    std::vector<std::string> arguments;
  } cases[] = {
      {KPZ_BINARY, {"--line=" + missing, "--test-firmware", traceOption, "/p"}},
      {KPZ_MODEM_BINARY, {missing, traceOption}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary);
    const ProgramRun run = runProgram(c.binary, c.arguments);
    EXPECT_EQ(run.exitCode, 66);
    EXPECT_FALSE(fs::exists(tracePath));
  }
}

// `-` is standard input; a pipe is read once its writer comes, and kpz-trace
// says that it waits for one.
TEST(FilesAndDevices, TraceReadFromStandardInputOrAPipe) {
  // The same trace is read in three ways, and the run on the regular file gives the result that
  // standard input must match.
  ScratchDirectory dir;
  dir.write("small.trace", kSmallTrace);
  const ProgramRun fromFile =
      runProgram(KPZ_TRACE_BINARY, {"summary", "--json", (dir.path() / "small.trace").string()});
  // ASSERT, because the comparison below cuts its expected text out of this output.
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;

  ProgramOptions input;
  input.input = kSmallTrace;
  const ProgramRun fromInput = runProgram(KPZ_TRACE_BINARY, {"summary", "--json", "-"}, input);
  EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err;
  // Compared from this member to the end, so whatever the JSON holds before it may differ between
  // the two runs.
  EXPECT_EQ(fromInput.out.substr(fromInput.out.find("\"durationSeconds\"")),
            fromFile.out.substr(fromFile.out.find("\"durationSeconds\"")));

  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing blocks until a reader opens it, so on this thread the program that
  // reads it would never be started. The temporary stream closes at the end of the statement,
  // which gives the reader its end of file.
  std::thread writer([&fifo] { std::ofstream(fifo) << kSmallTrace; });
  const ProgramRun fromPipe = runProgram(KPZ_TRACE_BINARY, {"summary", fifo.string()});
  // The lambda holds `fifo` by reference, and destroying a thread that was not joined would
  // terminate the test program.
  writer.join();
  EXPECT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
  EXPECT_NE(fromPipe.err.find("waiting for a program to write to the pipe"), std::string::npos)
      << fromPipe.err;
}

}  // namespace
}  // namespace kpz::testing

#endif
