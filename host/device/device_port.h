// The device's end of one side of a simulated line, the one bridge between a
// host serial device and the line that kpz (the device in place of the modem)
// and kpz-modem (the device in place of the PC) share.
//
// In real time the machine runs every event due up to a few milliseconds ahead
// of the host, then sleeps. Frames that end within one such run reach the host
// at the same moment however they are written, so they are gathered and
// written once, just before the sleep (or, paced, each once the host's clock
// has reached its end). Bytes read from the device enter the line back to
// back at the rate the caller gives, at once or from a time it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "host/device/tty_device.h"
#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::host {

// When the device takes no more for the moment, the next try comes this much later.
inline constexpr pc::Nanoseconds kWriteRetry = pc::kMillisecond;  // ns
// Bytes from the device waiting for the wire; beyond this they are lost, as
// in a full adapter buffer.
inline constexpr std::size_t kInboundLimit = 65536;

class DevicePort {
 public:
  // afterWrite, when set, runs after every write to the device (to look
  // whether it has gone away).
  DevicePort(TtyDevice& device, pc::Scheduler& scheduler, pc::SerialLine& line, pc::LineSide side,
             std::function<void()> afterWrite = {});
  ~DevicePort();
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  // A frame the line delivered to this side, for the device.
  void take(std::uint8_t byte) {
    batch_.push_back(byte);
    if (paced_) {
      batchEnds_.push_back(scheduler_.now());
    }
  }
  bool hasGathered() const { return !batch_.empty(); }

  // Paced: each frame taken from now on waits for the host's clock to reach
  // the virtual time its last bit ended (flushDue), so that the far end
  // hears it when it was sent rather than when the machine, running ahead,
  // produced it.
  void pace() { paced_ = true; }
  // Writes the frames that ended by `host` (a host time on the virtual
  // clock's scale), or what the device still holds back. True when something
  // gathered was written.
  bool flushDue(pc::Nanoseconds host);
  // When the next gathered frame is due (pc::kNever: none gathered).
  pc::Nanoseconds nextDue() const { return batchEnds_.empty() ? pc::kNever : batchEnds_.front(); }

  // Writes what was gathered, or what the device still holds back; while the
  // device takes no more, tries again every kWriteRetry. True when something
  // gathered was written.
  bool flush();
  // At the end: what was gathered goes to the device once, with no more tries.
  void finish();

  // Reads what the device has; the bytes wait for send().
  TtyDevice::ReadResult read();
  std::size_t bytesRead() const { return inbound_.size(); }
  // Puts the bytes last read on the line at `rate`, each after the one before
  // (up to kInboundLimit bytes waiting; beyond that they are lost).
  void send(pc::LineRate rate);
  // The same from the virtual time `at` on (now at the earliest), at the rate
  // `rate` gives then. Bytes handed over later never go ahead of these.
  void sendAt(pc::Nanoseconds at, std::function<pc::LineRate()> rate);

  // When the last byte put on the line will have gone across it.
  pc::Nanoseconds lineBusyUntil() const { return lineBusyUntil_; }

 private:
  TtyDevice& device_;
  pc::Scheduler& scheduler_;
  pc::SerialLine& line_;
  pc::LineSide side_;
  std::function<void()> afterWrite_;
  std::vector<std::uint8_t> batch_;         // from the line, for the device
  std::vector<pc::Nanoseconds> batchEnds_;  // paced: when each of batch_ ended
  bool paced_ = false;
  std::vector<std::uint8_t> inbound_;
  pc::Nanoseconds lineBusyUntil_ = 0;
  std::optional<pc::Scheduler::EventId> retry_;
  struct Arrival {
    pc::Nanoseconds at;
    std::vector<std::uint8_t> bytes;
  };
  void sendArrived();
  std::deque<Arrival> arrivals_;  // read from the device, not yet on the line
  std::function<pc::LineRate()> arrivalRate_;
  std::optional<pc::Scheduler::EventId> arrivalEvent_;
};

}  // namespace kpz::host
