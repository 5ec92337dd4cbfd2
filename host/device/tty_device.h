// A host terminal device used as a raw serial line: a USB adapter, a serial
// port, either side of a pty. Opening checks the device before anything is
// changed, takes it for this program alone, and puts it in raw mode with no
// host flow control, so that bytes 17 and 19 pass through as data. The device's
// settings are given back as found when the object goes.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kpz::host {

struct DeviceError {
  std::string message;  // names the device; no program prefix, no line break
  int exitCode = 0;
};

// A bit rate as a divisor of 115200 bit/s, as the UART's divisor latch holds it.
// 0 when the rate is not one of the host's standard speeds.
std::uint32_t divisorOfSpeed(unsigned speed);  // speed: a termios B-constant
// The termios B-constant for a divisor, or 0 when the host has no such speed.
unsigned speedOfDivisor(std::uint32_t divisor);

class TtyDevice {
 public:
  enum class ReadResult : std::uint8_t {
    kData,     // bytes were appended
    kNothing,  // nothing waiting
    kHungUp,   // the other end went away (pty closed, adapter unplugged)
  };

  // Opens a terminal device exclusively, in raw mode. Nothing on the device is
  // changed when a check fails.
  static std::unique_ptr<TtyDevice> open(const std::string& path, DeviceError& error);
  // Creates a new pty and keeps its master side; the slave's path is path().
  // The line discipline is set raw from the master, so the program opening the
  // slave finds no echo and no translation even before it sets its own mode.
  static std::unique_ptr<TtyDevice> openPty(DeviceError& error);

  ~TtyDevice();
  TtyDevice(const TtyDevice&) = delete;
  TtyDevice& operator=(const TtyDevice&) = delete;

  int descriptor() const { return descriptor_; }
  const std::string& path() const { return path_; }
  bool isPtyMaster() const { return ptyMaster_; }

  // The speed the line is set to, as a divisor; for a pty master, the speed the
  // program on the slave side chose. 0 when it is no divisor of 115200.
  std::uint32_t speedDivisor() const;
  // Lets what was written go out at the old speed, then sets the new one.
  // False when the host has no such speed (the old one stays).
  bool setSpeed(std::uint32_t divisor);
  // DTR and RTS. Devices without modem lines (ptys) ignore this.
  void setModemLines(bool dtr, bool rts);

  // Appends what is waiting to `into`.
  ReadResult read(std::vector<std::uint8_t>& into);
  // True when poll() reports a hang-up or an error on the device now.
  bool hangUpReported() const;
  // Queues bytes and writes as many as the device takes now; the rest wait in
  // pending() for flush(). False when the device has gone (see lostReason()).
  bool write(const std::uint8_t* bytes, std::size_t count);
  bool flush();
  std::size_t pending() const { return output_.size(); }
  // Bytes the device has taken since it was opened.
  std::uint64_t bytesTaken() const { return bytesTaken_; }
  // Bytes written that the device has not sent yet: those in its own output
  // queue (TIOCOUTQ; a pty has none, and is not asked), and pending() ones.
  std::size_t unsent() const;
  // Writes everything pending, waiting up to timeoutMs for the device to take
  // it, then waits until the device has sent it.
  void drain(int timeoutMs);

  // Set once the device has failed; the reason is for standard error.
  bool lost() const { return !lostReason_.empty(); }
  const std::string& lostReason() const { return lostReason_; }
  void markLost(const std::string& reason);

 private:
  enum class Kind : std::uint8_t { kDevice, kPtyMaster };
  TtyDevice(int descriptor, std::string path, Kind kind);

  int descriptor_;
  std::string path_;
  bool ptyMaster_;
  bool hasOutputQueue_;  // a serial port or adapter; not either side of a pty
  bool restoreSettings_ = false;
  termios savedSettings_{};           // as found at open
  std::vector<std::uint8_t> output_;  // written but not yet taken by the device
  std::string lostReason_;
  std::uint64_t bytesTaken_ = 0;
};

}  // namespace kpz::host
