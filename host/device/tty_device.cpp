#include "host/device/tty_device.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sysexits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kpz::host {
namespace {

struct SpeedRow {
  std::uint32_t divisor;
  speed_t speed;
};

// The host speeds that are exact divisors of the UART's 115200 bit/s clock.
constexpr std::array<SpeedRow, 11> kSpeeds = {{{1, B115200},
                                               {2, B57600},
                                               {3, B38400},
                                               {6, B19200},
                                               {12, B9600},
                                               {24, B4800},
                                               {48, B2400},
                                               {96, B1200},
                                               {192, B600},
                                               {384, B300},
                                               {768, B150}}};

std::string errorText(int error) {
  return std::strerror(error);
}

DeviceError fail(const std::string& path, const std::string& what, int exitCode) {
  return DeviceError{path + ": " + what, exitCode};
}

// How to get the permission a device lacks: the group that owns it, when its
// members may read and write it, and how to join that group.
std::string joinHint(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IWGRP)) == 0) {
    return "";
  }
  const group* owner = ::getgrgid(status.st_gid);
  if (owner == nullptr || status.st_gid == 0) {
    return "";
  }
  const std::string name = owner->gr_name;
  return " (the device belongs to the group " + name + "; join it with 'sudo usermod -aG " + name +
         " $USER', then log in again)";
}

// Virtual consoles and the system console: a terminal, but a screen and a
// keyboard, not a serial line. Major 4 minors 0 to 63 are tty0 to tty63; major
// 5 minor 0 is /dev/tty, the controlling terminal, minor 1 /dev/console.
bool isConsole(dev_t device) {
  const unsigned majorNumber = major(device);
  const unsigned minorNumber = minor(device);
  return (majorNumber == 4 && minorNumber < 64) || (majorNumber == 5 && minorNumber <= 1);
}

// The slave side of a pty: Linux numbers them from major 136 on, in up to 8
// majors. Bytes written to it go straight to the master's input; it has no
// output queue that could hold them back.
bool isPtySlave(dev_t device) {
  const unsigned majorNumber = major(device);
  return majorNumber >= 136 && majorNumber < 144;
}

// What an errno from stat() or open() means for the user.
DeviceError openFailure(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return fail(path, "no such device", EX_NOINPUT);
    case ENXIO:
    case ENODEV:
      return fail(path, "the device is not there (" + errorText(error) + ")", EX_NOINPUT);
    case EACCES:
    case EPERM:
      return fail(path, "permission denied" + joinHint(path), EX_NOPERM);
    case EBUSY:
      return fail(path, "busy: another program is using the device", EX_IOERR);
    default:
      return fail(path, "cannot open: " + errorText(error), EX_IOERR);
  }
}

std::string fileKind(mode_t mode) {
  if (S_ISREG(mode)) {
    return "a regular file";
  }
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a pipe";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  return "a character device";
}

// Raw 8N1: no echo, no translation either way, no output processing, no
// software or hardware flow control, modem status lines ignored (CLOCAL).
void makeRaw(termios& settings) {
  cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | CSIZE);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_cc[VMIN] = 1;  // with O_NONBLOCK an empty read says EAGAIN, and 0 means hang-up
  settings.c_cc[VTIME] = 0;
}

}  // namespace

std::uint32_t divisorOfSpeed(unsigned speed) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.speed == speed) {
      return row.divisor;
    }
  }
  return 0;
}

unsigned speedOfDivisor(std::uint32_t divisor) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.divisor == divisor) {
      return row.speed;
    }
  }
  return 0;
}

TtyDevice::TtyDevice(int descriptor, std::string path, Kind kind)
    : descriptor_(descriptor),
      path_(std::move(path)),
      ptyMaster_(kind == Kind::kPtyMaster),
      hasOutputQueue_(kind != Kind::kPtyMaster) {}

std::unique_ptr<TtyDevice> TtyDevice::open(const std::string& path, DeviceError& error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    error = openFailure(path, errno);
    return nullptr;
  }
  if (!S_ISCHR(status.st_mode)) {
    error = fail(path, "not a terminal (" + fileKind(status.st_mode) + ")", EX_NOINPUT);
    return nullptr;
  }
  if (isConsole(status.st_rdev)) {
    error = fail(path, "a console (a screen and keyboard), not a serial line", EX_NOINPUT);
    return nullptr;
  }
  // O_NONBLOCK: a serial port without carrier must not hold up the open, and
  // reads and writes must never block the machine.
  const int descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    error = openFailure(path, errno);
    return nullptr;
  }
  std::unique_ptr<TtyDevice> device(new TtyDevice(descriptor, path, Kind::kDevice));
  device->hasOutputQueue_ = !isPtySlave(status.st_rdev);
  // A pty's master side (/dev/ptmx, /dev/pts/ptmx) makes a new pty on every
  // open, with nothing on its other side: a line to nowhere.
  if (int ptyNumber = 0; ::ioctl(descriptor, TIOCGPTN, &ptyNumber) == 0) {
    error = fail(path,
                 "the master side of a pty, which makes a new pty with nothing on it; give "
                 "the slave side of a pty (such as the path kpz-modem --pty prints)",
                 EX_NOINPUT);
    return nullptr;
  }
  if (::tcgetattr(descriptor, &device->savedSettings_) != 0) {
    error = errno == ENOTTY ? fail(path, "not a terminal", EX_NOINPUT)
                            : fail(path, "cannot read its settings: " + errorText(errno), EX_IOERR);
    return nullptr;
  }
  // Another program holding the device: a cooperative lock (as other serial
  // tools take) first, then exclusive mode, so that later opens are refused.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? fail(path, "busy: another program is using the device", EX_IOERR)
                                 : fail(path, "cannot lock: " + errorText(errno), EX_IOERR);
    return nullptr;
  }
  ::ioctl(descriptor, TIOCEXCL);

  termios raw = device->savedSettings_;
  makeRaw(raw);
  if (::tcsetattr(descriptor, TCSANOW, &raw) != 0) {
    error = fail(path, "cannot set raw mode: " + errorText(errno), EX_IOERR);
    return nullptr;
  }
  device->restoreSettings_ = true;
  ::tcflush(descriptor, TCIOFLUSH);  // nothing from before the run
  return device;
}

std::unique_ptr<TtyDevice> TtyDevice::openPty(DeviceError& error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) {
    error = DeviceError{"cannot create a pty: " + errorText(errno), EX_IOERR};
    return nullptr;
  }
  std::unique_ptr<TtyDevice> device(new TtyDevice(master, "", Kind::kPtyMaster));
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    error = DeviceError{"cannot set up the pty: " + errorText(errno), EX_IOERR};
    return nullptr;
  }
  device->path_ = name;
  termios raw{};
  if (::tcgetattr(master, &raw) != 0) {
    error =
        DeviceError{device->path_ + ": cannot read its settings: " + errorText(errno), EX_IOERR};
    return nullptr;
  }
  makeRaw(raw);
  ::tcsetattr(master, TCSANOW, &raw);
  return device;
}

TtyDevice::~TtyDevice() {
  if ((restoreSettings_ || ptyMaster_) && !lost()) {
    drain(200);  // what the far end was sent still reaches it
  }
  if (restoreSettings_) {
    ::ioctl(descriptor_, TIOCNXCL);
    ::tcsetattr(descriptor_, TCSANOW, &savedSettings_);
  }
  ::close(descriptor_);
}

std::uint32_t TtyDevice::speedDivisor() const {
  termios settings{};
  if (::tcgetattr(descriptor_, &settings) != 0) {
    return 0;
  }
  return divisorOfSpeed(cfgetospeed(&settings));
}

bool TtyDevice::setSpeed(std::uint32_t divisor) {
  const speed_t speed = speedOfDivisor(divisor);
  if (speed == 0 || lost()) {
    return false;
  }
  termios settings{};
  if (::tcgetattr(descriptor_, &settings) != 0) {
    return false;
  }
  if (cfgetospeed(&settings) == speed && cfgetispeed(&settings) == speed) {
    return true;
  }
  drain(1000);
  cfsetspeed(&settings, speed);
  return ::tcsetattr(descriptor_, TCSANOW, &settings) == 0;
}

void TtyDevice::setModemLines(bool dtr, bool rts) {
  if (ptyMaster_ || lost()) {
    return;
  }
  int lines = 0;
  if (::ioctl(descriptor_, TIOCMGET, &lines) != 0) {
    return;  // ENOTTY or EINVAL: no modem lines here (a pty)
  }
  const int wanted =
      (lines & ~(TIOCM_DTR | TIOCM_RTS)) | (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  if (wanted != lines) {
    ::ioctl(descriptor_, TIOCMSET, &wanted);
  }
}

TtyDevice::ReadResult TtyDevice::read(std::vector<std::uint8_t>& into) {
  if (lost()) {
    return ReadResult::kHungUp;
  }
  ReadResult result = ReadResult::kNothing;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
    if (count > 0) {
      into.insert(into.end(), buffer, buffer + count);
      result = ReadResult::kData;
      if (static_cast<std::size_t>(count) < sizeof buffer) {
        // Less than asked for: the device had no more. Asking again would
        // only be told so (EAGAIN); anything that comes meanwhile makes the
        // descriptor readable again.
        return result;
      }
      continue;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return result;
    }
    // 0 with VMIN 1 is a hang-up; EIO is a pty whose other side closed, or an
    // adapter that was unplugged. Bytes read before it are still delivered.
    return result == ReadResult::kData ? result : ReadResult::kHungUp;
  }
}

bool TtyDevice::hangUpReported() const {
  pollfd watch{descriptor_, POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::size_t TtyDevice::unsent() const {
  int queued = 0;
  if (!hasOutputQueue_ || lost() || ::ioctl(descriptor_, TIOCOUTQ, &queued) != 0 || queued < 0) {
    queued = 0;  // a device that cannot tell counts as sending at once
  }
  return static_cast<std::size_t>(queued) + output_.size();
}

bool TtyDevice::write(const std::uint8_t* bytes, std::size_t count) {
  if (lost()) {
    return false;
  }
  output_.insert(output_.end(), bytes, bytes + count);
  return flush();
}

bool TtyDevice::flush() {
  std::size_t done = 0;
  while (done < output_.size() && !lost()) {
    const ssize_t count = ::write(descriptor_, output_.data() + done, output_.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      markLost(count < 0 ? errorText(errno) : "the device takes no more data");
    }
  }
  output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(done));
  bytesTaken_ += done;
  return !lost();
}

void TtyDevice::drain(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (flush() && !output_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd watch{descriptor_, POLLOUT, 0};
    ::poll(&watch, 1, static_cast<int>(left.count()));
  }
  if (!lost() && !ptyMaster_) {
    ::tcdrain(descriptor_);
  }
}

void TtyDevice::markLost(const std::string& reason) {
  if (lostReason_.empty()) {
    lostReason_ = reason.empty() ? "lost" : reason;
  }
}

}  // namespace kpz::host
