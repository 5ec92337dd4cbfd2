// Serial devices that cannot be used: both programs refuse them before
// anything runs, naming the device, with a sysexits.h code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace kpz::testing {
namespace {

// Pairs a device path with the exit code and message it must draw. The test fills a table of
// these, then runs each built program against each row, so a new kind of bad device needs only a
// new row.
struct Refusal {
  const char* what;
  std::string path;
  int exitCode;
  std::string says;
};

std::vector<std::string> binaries() {
  std::vector<std::string> list{KPZ_BINARY};
#ifdef KPZ_MODEM_BINARY
  // Without this build the same rows run against the first program alone.
  list.push_back(KPZ_MODEM_BINARY);
#endif
  return list;
}

// The end of the binary's path picks the form: kpz-modem takes the bare device, any other name
// gets it inside --line=.
std::vector<std::string> argumentsFor(const std::string& binary, const std::string& device) {
  if (binary.ends_with("kpz-modem")) {
    return {device};
  }
  return {"--test-firmware", "--line=" + device, "/p"};
}

TEST(DeviceChecksTest, UnusableDevicesAreRefusedBeforeAnythingRuns) {
  ScratchDirectory dir;
  dir.write("plain.txt", "not a serial port\n");
  const std::string missing = (dir.path() / "ttyUSB9").string();
  const std::string plain = (dir.path() / "plain.txt").string();

  // A pty that another program holds.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  // The slave side cannot be opened until the master unlocks it.
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string held = ::ptsname(master);
  const int holder = ::open(held.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The lock lasts while this descriptor stays open, so holder is closed only after the runs.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  const Refusal refusals[] = {
      {"does not exist", missing, 66, missing + ": no such device"},
      {"regular file", plain, 66, plain + ": not a terminal (a regular file)"},
      {"not a tty", "/dev/null", 66, "/dev/null: not a terminal"},
      {"a pty's master side", "/dev/ptmx", 66, "/dev/ptmx: the master side of a pty"},
      {"held by another program", held, 74, held + ": busy: another program is using the device"},
  };
  std::vector<Refusal> all(std::begin(refusals), std::end(refusals));
  // The system console and the virtual consoles are terminals, but no line.
  for (const char* console : {"/dev/console", "/dev/tty0"}) {
    // A machine may lack either node, and a missing one would draw the "no such device" message
    // instead.
    if (::access(console, F_OK) == 0) {
      all.push_back({console, console, 66, std::string(console) + ": a console"});
    }
  }
  for (const std::string& binary : binaries()) {
    for (const Refusal& refusal : all) {
      SCOPED_TRACE(binary + ", " + refusal.what);
      const ProgramRun run = runProgram(binary, argumentsFor(binary, refusal.path));
      EXPECT_EQ(run.exitCode, refusal.exitCode);
      // A substring match, so "/dev/null: not a terminal" also accepts a longer line.
      EXPECT_NE(run.err.find(refusal.says), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");  // no banner, no pty path: nothing ran
    }
  }
  ::close(holder);
  ::close(master);
}

}  // namespace
}  // namespace kpz::testing
