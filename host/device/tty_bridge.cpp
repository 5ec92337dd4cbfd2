#include "host/device/tty_bridge.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "host/device/device_port.h"
#include "host/device/tty_device.h"
#include "sim/serial_line.h"
#include "sim/trace.h"

namespace kpz::host {
namespace {

// What has been written goes out whatever the far end's flow control says
// meanwhile. The modem asks for a pause with room to spare in its buffer (it
// sends XOFF at 96 of 256 bytes), so bytes already on their way are harmless
// up to a point: while the device's own queue holds more than this (a USB
// adapter with a deep buffer, a far end that reads late), the machine is held
// back from running ahead, and falls behind the host's clock rather than send
// more.
constexpr std::size_t kInFlightAllowance = 64;  // bytes

// A byte from the device (the far end's XOFF or XON) wakes the machine between
// its regular writes, and the frames that turn runs up to are not due yet:
// rather than cost a write of their own they wait for the next one, but no
// longer than this past the end of the first of them (the XON that tends to
// follow an XOFF soon takes them along).
constexpr pc::Nanoseconds kWriteDelayAfterInput = 2 * pc::kMillisecond;

}  // namespace

struct TtyBridge::Impl final : pc::LineReceiver {
  Impl(std::unique_ptr<TtyDevice> openedDevice, pc::Machine& owner)
      : device(std::move(openedDevice)),
        machine(owner),
        port(*device, machine.scheduler(), machine.line(), pc::LineSide::kFar,
             [this] { checkDevice(); }) {}

  // The UART's rate, as the line's signal says it.
  pc::LineRate uartRate() const { return machine.line().rate(pc::LineSide::kPc); }

  pc::LineRate receiveRate() const override {
    // The device follows the UART's speed, so it samples what the UART sends
    // at the UART's own rate.
    return uartRate();
  }

  void settingsChanged(pc::LineRate rate, pc::LineFormat /*format*/) override {
    followSpeed(rate.divisor);
  }

  void modemControlChanged(pc::ModemControl lines) override { followModemControl(lines); }

  void frameReceived(const pc::ReceivedFrame& frame) override {
    if (device->lost()) {
      return;
    }
    // A frame that was on the wire when the UART changed its rate went out at
    // the old one, and goes to the device at that speed.
    if (frame.senderRate.divisor != deviceDivisor) {
      followSpeed(frame.senderRate.divisor);
    }
    if (!port.hasGathered()) {
      firstGatheredEnd = machine.scheduler().now();
    }
    port.take(frame.byte);
    if (uartRate().divisor != deviceDivisor) {
      followSpeed(uartRate().divisor);
    }
  }

  // Before the machine sleeps: what the UART sent since the last sleep goes
  // out, and the device's queue is looked at. After a turn for input, frames
  // not due yet wait for the next write (see wakeBy).
  void beforeSleep(pc::Nanoseconds host) {
    const bool afterInput = readSinceSleep;
    readSinceSleep = false;
    if (device->lost()) {
      return;
    }
    if (afterInput && firstGatheredEnd > host) {
      return;
    }
    if (port.hasGathered()) {
      port.flush();
      queuedAt = host;
      queuedTime = static_cast<pc::Nanoseconds>(device->unsent()) * frameTime();
    }
  }

  // How far ahead of the host the machine may run: what the device still has
  // to send, beyond the allowance, comes off the lead.
  pc::Nanoseconds lead(pc::Nanoseconds host) const {
    const pc::Nanoseconds queued = std::max<pc::Nanoseconds>(0, queuedTime - (host - queuedAt));
    return static_cast<pc::Nanoseconds>(kInFlightAllowance) * frameTime() - queued;
  }

  // Frames left gathered get a turn of their own when nothing else has
  // written them by then.
  pc::Nanoseconds wakeBy() const {
    return port.hasGathered() ? firstGatheredEnd + kWriteDelayAfterInput : pc::kNever;
  }

  pc::Nanoseconds frameTime() const { return uartRate().bitOffset(10); }

  void start() {
    deviceDivisor = device->speedDivisor();
    followSpeed(uartRate().divisor);
    followModemControl(machine.line().modemControl(pc::LineSide::kPc));
    machine.line().attach(pc::LineSide::kFar, this);
    pc::HostInputHooks hooks;
    hooks.beforeSleep = [this](pc::Nanoseconds host) { beforeSleep(host); };
    hooks.lead = [this](pc::Nanoseconds host) { return lead(host); };
    hooks.seenReadable = [this](pc::Nanoseconds host) {
      readHost = host;
      readSinceSleep = true;
    };
    hooks.wakeBy = [this] { return wakeBy(); };
    machine.addHostInput(
        device->descriptor(), [this] { readDevice(); }, std::move(hooks));
    watching = true;
  }

  void stop() {
    machine.line().attach(pc::LineSide::kFar, nullptr);
    if (unwatchEvent) {
      machine.scheduler().cancel(*unwatchEvent);
      unwatchEvent.reset();
    }
    unwatch();
    port.finish();
  }

  // The UART's speed becomes the device's once what it sent before has gone.
  void followSpeed(std::uint32_t divisor) {
    port.flush();
    if (device->lost() || divisor == deviceDivisor) {
      return;
    }
    const std::uint32_t bitsPerSecond = pc::LineRate{divisor}.bitsPerSecond();
    if (device->setSpeed(divisor)) {
      note("device speed " + std::to_string(bitsPerSecond) + " bps");
    } else {
      note("device has no speed of " + std::to_string(bitsPerSecond) + " bps; left as it was");
    }
    // Remembered even when refused, so the same divisor is not tried again.
    deviceDivisor = divisor;
    checkDevice();
  }

  // DTR and RTS as the UART's MCR drives them.
  void followModemControl(pc::ModemControl lines) {
    if ((deviceLines && lines == *deviceLines) || device->lost()) {
      return;
    }
    deviceLines = lines;
    device->setModemLines(lines.dtr, lines.rts);
    note(std::string("device DTR ") + (lines.dtr ? "on" : "off") + ", RTS " +
         (lines.rts ? "on" : "off"));
  }

  void readDevice() {
    if (device->lost()) {
      return;
    }
    const TtyDevice::ReadResult result = port.read();
    if (result == TtyDevice::ReadResult::kHungUp) {
      device->markLost("hung up");
    } else if (result == TtyDevice::ReadResult::kNothing && device->hangUpReported()) {
      // Readable with nothing to read: a hang-up or an error that read()
      // does not report. Watched on, it would wake the machine for ever.
      device->markLost("the device reports an error");
    }
    // What was read takes effect a whole lead after the host's clock saw it.
    // The machine's clock may be anywhere up to a lead ahead of the host's:
    // taken at that clock, an XOFF read while the machine is ahead would land
    // late and the XON after it on time, and the far end's holds would come
    // out short. At a fixed distance both land equally late, so that a hold
    // lasts as long as the far end asked, and nothing lands before the
    // machine's present. The bytes enter the line at the UART's rate then,
    // back to back.
    port.sendAt(readHost + pc::kRealTimeLead, [this] { return uartRate(); });
    checkDevice();
  }

  // Once the device has failed: stop watching it and end the run, which can
  // reach the modem no more.
  void checkDevice() {
    if (!device->lost() || reported) {
      return;
    }
    reported = true;
    note("device lost: " + device->lostReason());
    machine.endRun(device->lostReason(), pc::RunEnd::kLineLost);
    // The machine may be walking its list of inputs right now: leave it first.
    if (!unwatchEvent) {
      unwatchEvent = machine.scheduler().after(0, [this] {
        unwatchEvent.reset();
        unwatch();
      });
    }
  }

  void unwatch() {
    if (watching) {
      machine.removeHostInput(device->descriptor());
      watching = false;
    }
  }

  // A comment in the trace, at the machine's time.
  void note(const std::string& text) {
    if (pc::Trace* trace = machine.line().trace()) {
      trace->comment(machine.scheduler().now(), text);
    }
  }

  std::unique_ptr<TtyDevice> device;
  pc::Machine& machine;
  DevicePort port;
  pc::Nanoseconds queuedAt = 0;                 // host time of the last look at the device's queue
  pc::Nanoseconds queuedTime = 0;               // ns the device then needed to send what it held
  std::uint32_t deviceDivisor = 0;              // the speed the device was last set to
  std::optional<pc::ModemControl> deviceLines;  // what the device's DTR and RTS were last set to
  std::optional<pc::Scheduler::EventId> unwatchEvent;
  pc::Nanoseconds readHost = 0;  // host time the device was last seen readable
  bool readSinceSleep = false;   // the device was read since the machine last slept
  pc::Nanoseconds firstGatheredEnd = 0;  // when the first frame not yet written ended
  bool watching = false;
  bool reported = false;
};

struct BridgeOpener {
  static std::unique_ptr<TtyBridge> make(std::unique_ptr<TtyBridge::Impl> impl) {
    return std::unique_ptr<TtyBridge>(new TtyBridge(std::move(impl)));
  }
};

TtyBridge::TtyBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TtyBridge::~TtyBridge() {
  impl_->stop();
}

const std::string& TtyBridge::path() const {
  return impl_->device->path();
}

std::uint64_t TtyBridge::bytesTaken() const {
  return impl_->device->bytesTaken();
}

BridgeOpenResult openTtyBridge(const std::string& path, pc::Machine& machine) {
  BridgeOpenResult result;
  DeviceError error;
  std::unique_ptr<TtyDevice> device = TtyDevice::open(path, error);
  if (!device) {
    result.error = error.message;
    result.exitCode = error.exitCode;
    return result;
  }
  result.bridge = attachTtyBridge(std::move(device), machine);
  return result;
}

std::unique_ptr<TtyBridge> attachTtyBridge(std::unique_ptr<TtyDevice> device,
                                           pc::Machine& machine) {
  auto impl = std::make_unique<TtyBridge::Impl>(std::move(device), machine);
  impl->start();
  return BridgeOpener::make(std::move(impl));
}

}  // namespace kpz::host
