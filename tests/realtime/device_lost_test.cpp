// A serial device that goes away in the middle of a run: the program's own
// timeouts end it, and standard error says what happened to the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "tests/realtime/child_process.h"

namespace kpz::testing {
namespace {

TEST(DeviceLostTest, PtyClosedDuringTheHandshakeEndsWithTheHandshakesTimeout) {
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

  EXPECT_EQ(kpz.wait(60), 15);  // handshake failed, when its 180 ticks ran out
  EXPECT_NE(kpz.err.find("kpz: " + slave + ": the device has gone away"), std::string::npos)
      << "stderr: [" << kpz.err << "] stdout: [" << kpz.out << "]";
  EXPECT_NE(kpz.out.find("  ERROR(15) Handshake failed"), std::string::npos) << kpz.out;
}

}  // namespace
}  // namespace kpz::testing
