#include "host/device/tty_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kpz::host {
namespace {

// A pty pair: the master as a plain descriptor, the slave's path for the code
// under test to open.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    char name[128];
    EXPECT_EQ(::ptsname_r(master_, name, sizeof name), 0);
    slave_ = name;
  }
  ~PtyPair() { closeMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  const std::string& slave() const { return slave_; }
  void closeMaster() {
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }
  // The slave's settings, as seen through the master.
  termios settings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(master_, &t), 0);
    return t;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

constexpr std::uint8_t kMarker = 'Z';

// Reads from a descriptor until the marker byte has come (a pty hands bytes
// over asynchronously), or until 5 s have passed as a safety net.
std::vector<std::uint8_t> readThroughMarker(int descriptor) {
  std::vector<std::uint8_t> bytes;
  while (bytes.empty() || bytes.back() != kMarker) {
    pollfd watch{descriptor, POLLIN, 0};
    if (::poll(&watch, 1, 5000) <= 0) {
      break;
    }
    std::uint8_t buffer[256];
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct RefusedCase {
  const char* what;
  std::string path;
  int exitCode;
  const char* message;
};

TEST(TtyDeviceTest, RefusesWhatIsNoTerminalNamingTheDevice) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kpz-tty-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "not a tty";
  const RefusedCase cases[] = {
      {"missing", (dir / "missing").string(), EX_NOINPUT, "no such device"},
      {"missing parent", (dir / "file" / "x").string(), EX_NOINPUT, "no such device"},
      {"regular file", (dir / "file").string(), EX_NOINPUT, "not a terminal (a regular file)"},
      {"directory", dir.string(), EX_NOINPUT, "not a terminal (a directory)"},
      {"character device that is no tty", "/dev/null", EX_NOINPUT, "not a terminal"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceError error;
    EXPECT_EQ(TtyDevice::open(c.path, error), nullptr);
    EXPECT_EQ(error.exitCode, c.exitCode);
    EXPECT_EQ(error.message, c.path + ": " + c.message);
  }
  std::filesystem::remove_all(dir);
}

TEST(TtyDeviceTest, DeviceHeldByAnotherProgramIsBusyAndLeftAsItWas) {
  PtyPair pty;
  const int other = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const termios before = pty.settings();

  DeviceError error;
  EXPECT_EQ(TtyDevice::open(pty.slave(), error), nullptr);
  EXPECT_EQ(error.exitCode, EX_IOERR);
  EXPECT_EQ(error.message, pty.slave() + ": busy: another program is using the device");
  EXPECT_TRUE(sameSettings(before, pty.settings()));
  ::close(other);

  // Once the other program has let go, the device can be had.
  EXPECT_NE(TtyDevice::open(pty.slave(), error), nullptr);
}

TEST(TtyDeviceTest, NoPermissionIsItsOwnError) {
  PtyPair pty;
  // No access for anyone, the pty's owner included (an ordinary user running the
  // tests owns it). Root may open anything: it tries as another user, in a child
  // process.
  ASSERT_EQ(::chmod(pty.slave().c_str(), 0), 0);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::getuid() == 0 && ::setuid(65534) != 0) {
      ::_exit(1);
    }
    DeviceError error;
    const bool opened = TtyDevice::open(pty.slave(), error) != nullptr;
    const std::string report = opened ? "opened" : std::to_string(error.exitCode) + error.message;
    [[maybe_unused]] const ssize_t n = ::write(result[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(result[1]);
  char buffer[512] = {};
  const ssize_t n = ::read(result[0], buffer, sizeof buffer - 1);
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(n, 0) << "the child could not drop its privileges";
  EXPECT_EQ(std::string(buffer), "77" + pty.slave() + ": permission denied");
}

TEST(TtyDeviceTest, RawModeWithoutFlowControlAndSettingsGivenBack) {
  PtyPair pty;
  const termios before = pty.settings();
  {
    DeviceError error;
    std::unique_ptr<TtyDevice> device = TtyDevice::open(pty.slave(), error);
    ASSERT_NE(device, nullptr) << error.message;
    const termios raw = pty.settings();
    EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_cflag & (CRTSCTS | PARENB | CSTOPB), 0u);
    EXPECT_EQ(raw.c_cflag & (CSIZE | CLOCAL | CREAD), static_cast<tcflag_t>(CS8 | CLOCAL | CREAD));

    // XON, XOFF, line ends, Ctrl-C and 0xFF pass both ways as data, and
    // nothing is echoed: the master sees only what the device wrote.
    const std::vector<std::uint8_t> awkward = {17, 19, '\r', '\n', 3, 0x7F, 0xFF, 0, kMarker};
    ASSERT_EQ(::write(pty.master(), awkward.data(), awkward.size()),
              static_cast<ssize_t>(awkward.size()));
    EXPECT_EQ(readThroughMarker(device->descriptor()), awkward);
    EXPECT_TRUE(device->write(awkward.data(), awkward.size()));
    EXPECT_EQ(readThroughMarker(pty.master()), awkward);
  }
  EXPECT_TRUE(sameSettings(before, pty.settings()));
}

TEST(TtyDeviceTest, SpeedIsSetAndSeenFromTheOtherSide) {
  PtyPair pty;
  DeviceError error;
  std::unique_ptr<TtyDevice> device = TtyDevice::open(pty.slave(), error);
  ASSERT_NE(device, nullptr) << error.message;
  for (const std::uint32_t divisor : {1u, 2u, 3u, 6u, 12u}) {
    SCOPED_TRACE(divisor);
    EXPECT_TRUE(device->setSpeed(divisor));
    EXPECT_EQ(device->speedDivisor(), divisor);
    const termios seen = pty.settings();
    EXPECT_EQ(divisorOfSpeed(cfgetospeed(&seen)), divisor);
  }
  // 115200 / 5 is no host speed: refused, and the speed stays.
  EXPECT_FALSE(device->setSpeed(5));
  EXPECT_EQ(device->speedDivisor(), 12u);
}

TEST(TtyDeviceTest, OtherSideClosingIsAHangUp) {
  PtyPair pty;
  DeviceError error;
  std::unique_ptr<TtyDevice> device = TtyDevice::open(pty.slave(), error);
  ASSERT_NE(device, nullptr) << error.message;
  pty.closeMaster();
  std::vector<std::uint8_t> received;
  EXPECT_EQ(device->read(received), TtyDevice::ReadResult::kHungUp);
  const std::uint8_t byte = 0x55;
  EXPECT_FALSE(device->write(&byte, 1));
  EXPECT_TRUE(device->lost());
}

TEST(TtyDeviceTest, NewPtyIsRawBeforeTheOtherSideSetsItsMode) {
  DeviceError error;
  std::unique_ptr<TtyDevice> master = TtyDevice::openPty(error);
  ASSERT_NE(master, nullptr) << error.message;
  EXPECT_TRUE(master->isPtyMaster());
  // A program that opens the slave and sets nothing gets no echo and no
  // translation of what the modem writes.
  const int slave = ::open(master->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  const std::vector<std::uint8_t> bytes = {'A', '\r', 19, 17, 0xFF, kMarker};
  EXPECT_TRUE(master->write(bytes.data(), bytes.size()));
  EXPECT_EQ(readThroughMarker(slave), bytes);
  // An echo would reach the master ahead of this reply.
  ASSERT_EQ(::write(slave, &kMarker, 1), 1);
  EXPECT_EQ(readThroughMarker(master->descriptor()), std::vector<std::uint8_t>{kMarker});
  ::close(slave);
  std::vector<std::uint8_t> after;
  EXPECT_EQ(master->read(after), TtyDevice::ReadResult::kHungUp);
}

}  // namespace
}  // namespace kpz::host
