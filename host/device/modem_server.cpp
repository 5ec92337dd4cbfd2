#include "host/device/modem_server.h"

#include <poll.h>
#include <sysexits.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "modem/simulated_modem.h"
#include "sim/serial_line.h"

namespace kpz::host {
namespace {

// While a pty has no slave side open, how often to look whether one has come.
constexpr int kSlaveWaitMs = 50;  // ms
// Bytes from the device waiting for the wire; beyond this they are lost, as in
// a full receive buffer.
constexpr std::int64_t kInboundFrames = 65536;
// How far frames already received may take the modem's clock ahead of the host's.
constexpr pc::Nanoseconds kDataLead = 50 * pc::kMillisecond;  // ns

enum class SessionEnd : std::uint8_t { kStopped, kHungUp, kQuiet, kLost };

// The device as the PC's end of the modem's line.
class DeviceEnd final : public pc::LineReceiver {
 public:
  explicit DeviceEnd(TtyDevice& device) : device_(device) { refreshRate(); }

  // The PC's side may have changed its speed since the last byte came.
  pc::LineRate receiveRate() const override {
    refreshRate();
    return pc::LineRate{divisor_};
  }
  void frameReceived(const pc::ReceivedFrame& frame) override { output_.push_back(frame.byte); }

  // The speed the device is set to now; a speed that is no divisor of 115200
  // leaves the last good one.
  void refreshRate() const {
    if (const std::uint32_t divisor = device_.speedDivisor(); divisor != 0) {
      divisor_ = divisor;
    }
  }
  std::uint32_t divisor() const { return divisor_; }

  // What the modem sent since the last call goes to the device. True when
  // there was something.
  bool writeOut() {
    if (output_.empty()) {
      return false;
    }
    device_.write(output_.data(), output_.size());
    output_.clear();
    return true;
  }

 private:
  TtyDevice& device_;
  mutable std::uint32_t divisor_ = 12;
  std::vector<std::uint8_t> output_;
};

// One power-on of the modem: its clock, its line and the modem itself.
struct Session {
  Session(TtyDevice& device, const modem::ModemConfig& config, pc::Trace* trace)
      : line(scheduler), end(device) {
    line.setTrace(trace);
    line.attach(pc::LineSide::kPc, &end);
    modem.emplace(scheduler, line, config);
  }
  ~Session() {
    modem.reset();
    line.attach(pc::LineSide::kPc, nullptr);
    line.setTrace(nullptr);
  }

  pc::Scheduler scheduler;
  pc::SerialLine line;
  DeviceEnd end;
  std::optional<modem::SimulatedModem> modem;
};

pc::Nanoseconds elapsedSince(std::chrono::steady_clock::time_point origin) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              origin)
      .count();
}

timespec toTimespec(pc::Nanoseconds time) {
  return timespec{static_cast<time_t>(time / pc::kSecond), static_cast<long>(time % pc::kSecond)};
}

bool stopRequested(int stopDescriptor, int timeoutMs) {
  pollfd watch{stopDescriptor, POLLIN, 0};
  return ::poll(&watch, 1, timeoutMs) > 0 && (watch.revents & POLLIN) != 0;
}

// A pty's master reports a hang-up from the moment its slave side is closed
// until a program opens it again.
bool slaveHungUp(const TtyDevice& device) {
  pollfd watch{device.descriptor(), POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0 && (watch.revents & POLLHUP) != 0;
}

SessionEnd runSession(Session& session, TtyDevice& device, int stopDescriptor) {
  const auto origin = std::chrono::steady_clock::now();
  pc::Scheduler& scheduler = session.scheduler;
  std::vector<std::uint8_t> inbound;
  bool readable = false;
  std::optional<pc::Nanoseconds> lastTraffic;
  pc::Nanoseconds lineBusyUntil = 0;

  for (;;) {
    const pc::Nanoseconds now = elapsedSince(origin);
    scheduler.runUntil(std::max(now, scheduler.now()));

    if (readable) {
      inbound.clear();
      const TtyDevice::ReadResult read = device.read(inbound);
      if (read == TtyDevice::ReadResult::kHungUp) {
        if (!device.isPtyMaster()) {
          device.markLost("hung up");
          return SessionEnd::kLost;
        }
        return SessionEnd::kHungUp;
      }
      session.end.refreshRate();
      const pc::LineRate rate{session.end.divisor()};
      for (const std::uint8_t byte : inbound) {
        if (lineBusyUntil > scheduler.now() + kInboundFrames * rate.bitOffset(10)) {
          break;
        }
        lineBusyUntil = session.line.transmit(pc::LineSide::kPc, byte, rate);
      }
      if (!inbound.empty()) {
        lastTraffic = now;
      }
    }

    // Everything due within the next few milliseconds runs now, so that a
    // stream of frames wakes the server a few hundred times a second rather
    // than once per frame. Frames already read from the device run through
    // at once as well (up to a bound): the modem takes them as soon as they
    // are here, as a real one would. Paced behind the host's clock instead,
    // every scheduling delay would leave a backlog that a stream at the full
    // line rate never works off, and the modem's XOFF would come later and
    // later after the bytes that filled its buffer.
    scheduler.runUntil(
        std::max({now + kRunAhead, scheduler.now(), std::min(lineBusyUntil, now + kDataLead)}));
    if (session.end.writeOut()) {
      lastTraffic = now;
    }
    if (device.lost()) {
      return SessionEnd::kLost;
    }

    std::optional<pc::Nanoseconds> wakeAt = scheduler.nextEventTime();
    if (!device.isPtyMaster() && lastTraffic) {
      const pc::Nanoseconds quietEnd = *lastTraffic + kSessionQuiet;
      if (now >= quietEnd) {
        return SessionEnd::kQuiet;
      }
      wakeAt = std::min(wakeAt.value_or(quietEnd), quietEnd);
    }

    pollfd watch[2] = {{device.descriptor(),
                        static_cast<short>(POLLIN | (device.pending() != 0 ? POLLOUT : 0)), 0},
                       {stopDescriptor, POLLIN, 0}};
    std::optional<timespec> timeout;
    if (wakeAt) {
      timeout = toTimespec(std::max<pc::Nanoseconds>(0, *wakeAt - elapsedSince(origin)));
    }
    const int ready = ::ppoll(watch, 2, timeout ? &*timeout : nullptr, nullptr);
    if (ready < 0) {
      readable = false;
      continue;  // EINTR: a signal; its handler has written to the stop pipe
    }
    if ((watch[1].revents & POLLIN) != 0) {
      return SessionEnd::kStopped;
    }
    if ((watch[0].revents & POLLOUT) != 0) {
      device.flush();
    }
    readable = (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

// A comment in the trace, stamped with the session's time like the modem's own.
void note(pc::Trace* trace, pc::Nanoseconds time, const std::string& text) {
  if (trace != nullptr) {
    trace->comment(time, text);
    trace->flush();
  }
}

}  // namespace

int exitCodeOf(ServeEnd end) {
  return end == ServeEnd::kLost ? EX_IOERR : 0;
}

namespace {

// The trace's last line, stamped with the last session's time: a trace that
// simply stops could have stopped anywhere.
ServeEnd closeWith(pc::Trace* trace, pc::Nanoseconds time, ServeEnd end) {
  const char* why = end == ServeEnd::kStopped ? "stopped by a signal"
                    : end == ServeEnd::kLost  ? "the device failed"
                                              : "one session served (--once)";
  note(trace, time, "kpz-modem: ended, exit " + std::to_string(exitCodeOf(end)) + ": " + why);
  return end;
}

}  // namespace

ServeEnd serveModem(TtyDevice& device, const ModemOptions& options, pc::Trace* trace,
                    int stopDescriptor) {
  pc::Nanoseconds endTime = 0;
  for (int number = 1;; ++number) {
    if (device.isPtyMaster()) {
      // Wait for a program to open the slave side.
      while (slaveHungUp(device)) {
        if (stopRequested(stopDescriptor, kSlaveWaitMs)) {
          return closeWith(trace, endTime, ServeEnd::kStopped);
        }
      }
    }
    SessionEnd end;
    const std::string name = "session " + std::to_string(number) + ": ";
    {
      note(trace, 0, name + "modem powered on");
      Session session(device, options.modem, trace);
      end = runSession(session, device, stopDescriptor);
      endTime = session.scheduler.now();
    }
    switch (end) {
      case SessionEnd::kStopped:
        note(trace, endTime, name + "stopped");
        return closeWith(trace, endTime, ServeEnd::kStopped);
      case SessionEnd::kLost:
        note(trace, endTime, name + "device lost");
        return closeWith(trace, endTime, ServeEnd::kLost);
      case SessionEnd::kHungUp:
        note(trace, endTime, name + "the other side closed the line");
        break;
      case SessionEnd::kQuiet:
        note(trace, endTime, name + "the line has gone quiet");
        break;
    }
    if (options.once) {
      return closeWith(trace, endTime, ServeEnd::kDone);
    }
  }
}

}  // namespace kpz::host
