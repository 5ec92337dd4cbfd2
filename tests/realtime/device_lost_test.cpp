// A serial line that goes away in the middle of a run: the far end killed or
// the pty closed. The run on the other side ends at once and says so, instead
// of streaming into a dead line or waiting out the program's timeouts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/realtime/child_process.h"
#include "tests/run_program.h"

namespace kpz::testing {
namespace {

// Well past the second or two a lost line takes to end the run, and well short
// of the 17 s of streaming or the minute of the program's timeouts it would
// take if the loss went unnoticed.
constexpr double kEndsPromptly = 10;  // s

std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DeviceLostTest, PtyClosedDuringTheHandshakeEndsTheRunAtOnce) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);

  ChildProcess kpz(KPZ_BINARY, {"--test-firmware", "--line=" + slave, "/p", "/q"});
  // Wait until the wake-up sequence has come: the run is under way.
  std::size_t received = 0;
  while (received < 10) {
    pollfd watch{master, POLLIN, 0};
    ASSERT_GT(::poll(&watch, 1, 20000), 0) << "no wake-up sequence";
    char buffer[64];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    received += static_cast<std::size_t>(n);
  }
  ::close(master);

  EXPECT_EQ(kpz.wait(kEndsPromptly), 74) << kpz.err;
  EXPECT_TRUE(has(kpz.err, "kpz: " + slave + ": the line was lost (hung up) at ")) << kpz.err;
  EXPECT_TRUE(has(kpz.err, "in the loader handshake;")) << kpz.err;
  EXPECT_FALSE(has(kpz.out, "ERROR(15)")) << kpz.out;  // no timeout waited out
}

#ifdef KPZ_MODEM_BINARY

// kpz-modem killed at a point of the download that kpz's output shows.
TEST(DeviceLostTest, ModemKilledEndsTheRunWithTheLineAndTheFlashWarning) {
  const char progressBlock[] = {static_cast<char>(219), 0};
  struct Case {
    const char* name;
    // The program's output as written (where the progress blocks go straight
    // out), or the log (where each line goes out when complete).
    std::string output;  // empty: the log
    const char* killWhenShown;  // in kpz's output
    const char* stage;          // as the line names it
    const char* warning;
  };
  const Case cases[] = {
      {"during the erase", "", "  Erasing *FLASH* memory", "in the loader handshake;",
       "warning: stopped while the modem was erasing its flash"},
      {"mid-stream", "--raw-output", progressBlock, "in the modem code stage;",
       "warning: stopped while the modem code was being sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    const std::filesystem::path summary = dir.path() / "run.json";
    ChildProcess modem(KPZ_MODEM_BINARY, {"--pty"});
    const std::string pty = ptyPath(modem);
    ASSERT_FALSE(pty.empty());
    std::vector<std::string> arguments{"--test-firmware", "--line=" + pty,
                                       "--summary=" + summary.string(), "/b=115200", "/p"};
    if (!c.output.empty()) {
      arguments.insert(arguments.begin(), c.output);
    }
    ChildProcess kpz(KPZ_BINARY, arguments);
    ASSERT_TRUE(kpz.readUntil(
        [&](const std::string& out) { return has(out, c.killWhenShown); }, 60))
        << kpz.out << kpz.err;
    modem.signal(SIGKILL);

    EXPECT_EQ(kpz.wait(kEndsPromptly), 74) << kpz.err;
    EXPECT_TRUE(has(kpz.err, "kpz: " + pty + ": the line was lost (")) << kpz.err;
    EXPECT_TRUE(has(kpz.err, c.stage)) << kpz.err;
    EXPECT_TRUE(has(kpz.err, " bytes sent reached the device\n")) << kpz.err;
    EXPECT_TRUE(has(kpz.err, c.warning)) << kpz.err;
    const std::string record = fileText(summary);
    EXPECT_TRUE(has(record, "\"lineLost\": true")) << record;
    EXPECT_TRUE(has(record, "\"exitCode\": 74")) << record;
  }
}

// kpz-modem ends the download whose program went away, says so, and serves
// the next one.
TEST(DeviceLostTest, KpzKilledMidStreamLeavesTheModemServingTheNext) {
  ChildProcess modem(KPZ_MODEM_BINARY, {"--pty"});
  const std::string pty = ptyPath(modem);
  ASSERT_FALSE(pty.empty());
  const char block = static_cast<char>(219);
  {
    ChildProcess kpz(KPZ_BINARY,
                     {"--raw-output", "--test-firmware", "--line=" + pty, "/b=115200", "/p"});
    ASSERT_TRUE(kpz.readUntil(
        [&](const std::string& out) { return out.find(block) != std::string::npos; }, 60))
        << kpz.out << kpz.err;
    kpz.signal(SIGKILL);
    EXPECT_EQ(kpz.wait(kEndsPromptly), 128 + SIGKILL);
  }
  const std::string said = "kpz-modem: " + pty +
                           ": the other side closed the line while the modem received an image; "
                           "that download has ended, waiting for the next\n";
  EXPECT_TRUE(modem.readUntil([&](const std::string&) { return has(modem.err, said); },
                              kEndsPromptly))
      << modem.err;

  // The next download finds the modem there: it answers the handshake (the
  // log, unlike the program's raw output, has each line as soon as it is whole).
  ChildProcess next(KPZ_BINARY, {"--test-firmware", "--line=" + pty, "/b=115200", "/p"});
  EXPECT_TRUE(next.readUntil(
      [](const std::string& out) { return has(out, "  Erasing *FLASH* memory"); }, 60))
      << next.out << next.err;
  next.signal(SIGTERM);
  EXPECT_EQ(next.wait(kEndsPromptly), 128 + SIGTERM) << next.err;
  modem.signal(SIGTERM);
  EXPECT_EQ(modem.wait(kEndsPromptly), 0) << modem.err;
}

#endif  // KPZ_MODEM_BINARY

}  // namespace
}  // namespace kpz::testing
