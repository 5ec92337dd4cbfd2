#include "host/device/modem_server.h"

#include <poll.h>
#include <sysexits.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "host/device/device_port.h"
#include "modem/simulated_modem.h"
#include "sim/real_time.h"
#include "sim/serial_line.h"

namespace kpz::host {
namespace {

// While a pty has no slave side open, how often to look whether one has come.
constexpr int kSlaveWaitMs = 50;  // ms
// How far frames already received may take the modem's clock ahead of the host's.
constexpr pc::Nanoseconds kDataLead = 50 * pc::kMillisecond;  // ns

enum class SessionEnd : std::uint8_t { kStopped, kHungUp, kQuiet, kLost };

// The device as the PC's end of the modem's line.
class DeviceEnd final : public pc::LineReceiver {
 public:
  DeviceEnd(TtyDevice& device, DevicePort& port) : device_(device), port_(port) { refreshRate(); }

  // The PC's side may have changed its speed since the last byte came.
  pc::LineRate receiveRate() const override {
    refreshRate();
    return pc::LineRate{divisor_};
  }
  void frameReceived(const pc::ReceivedFrame& frame) override { port_.take(frame.byte); }

  // The speed the device is set to now; a speed that is no divisor of 115200
  // leaves the last good one.
  void refreshRate() const {
    if (const std::uint32_t divisor = device_.speedDivisor(); divisor != 0) {
      divisor_ = divisor;
    }
  }
  std::uint32_t divisor() const { return divisor_; }

 private:
  TtyDevice& device_;
  DevicePort& port_;
  mutable std::uint32_t divisor_ = 12;
};

// One power-on of the modem: its clock, its line and the modem itself.
struct Session {
  Session(TtyDevice& device, const modem::ModemConfig& config, pc::Trace* trace)
      : line(scheduler), port(device, scheduler, line, pc::LineSide::kPc), end(device, port) {
    port.pace();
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
  DevicePort port;
  DeviceEnd end;
  std::optional<modem::SimulatedModem> modem;
};

// A pty's master reports a hang-up from the moment its slave side is closed
// until a program opens it again.
bool slaveHungUp(const TtyDevice& device) {
  pollfd watch{device.descriptor(), POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0 && (watch.revents & POLLHUP) != 0;
}

// The session on the one real-time loop of the simulation: the modem's clock
// follows the host's, and the loop sleeps until the modem's next event or the
// device has bytes.
SessionEnd runSession(Session& session, TtyDevice& device) {
  pc::Scheduler& scheduler = session.scheduler;
  pc::RealTimeLoop loop(scheduler);
  loop.makeCurrent();
  std::optional<SessionEnd> end;
  // On a device (not a pty) a quiet spell after traffic ends the session.
  std::optional<pc::Scheduler::EventId> quietEnd;
  auto traffic = [&] {
    if (device.isPtyMaster()) {
      return;
    }
    if (quietEnd) {
      scheduler.cancel(*quietEnd);
    }
    quietEnd = scheduler.after(kSessionQuiet, [&] {
      quietEnd.reset();
      end = SessionEnd::kQuiet;
    });
  };

  pc::HostInputHooks hooks;
  // What the modem sent goes to the device once the host's clock has reached
  // the end of each frame: the modem's clock runs ahead of the host's (the
  // more so while it runs through frames already read), and an XOFF written
  // as soon as it was made would reach the other side earlier than the XON
  // that ends its hold, which the modem makes nearer the host's time.
  hooks.beforeSleep = [&](pc::Nanoseconds host) {
    if (session.port.flushDue(host)) {
      traffic();
    }
  };
  hooks.wakeBy = [&] { return session.port.nextDue(); };
  hooks.lead = [](pc::Nanoseconds) { return kRunAhead; };
  // Frames already read from the device run through at once as well (up to a
  // bound): the modem takes them as soon as they are here, as a real one
  // would. Paced behind the host's clock instead, every scheduling delay would
  // leave a backlog that a stream at the full line rate never works off, and
  // the modem's XOFF would come later and later after the bytes that filled
  // its buffer.
  hooks.runThrough = [&](pc::Nanoseconds host) {
    return std::min(session.port.lineBusyUntil(), host + kDataLead);
  };
  loop.addInput(
      device.descriptor(),
      [&] {
        if (session.port.read() == TtyDevice::ReadResult::kHungUp) {
          if (!device.isPtyMaster()) {
            device.markLost("hung up");
            end = SessionEnd::kLost;
          } else {
            end = SessionEnd::kHungUp;
          }
          return;
        }
        session.end.refreshRate();
        session.port.send(pc::LineRate{session.end.divisor()});
        if (session.port.bytesRead() != 0) {
          traffic();
        }
      },
      std::move(hooks));

  // A signal before the loop was current wrote to no pipe: it is looked for
  // before every turn, and one that comes later wakes the loop's sleep.
  while (!end) {
    if (pc::stopSignal() != 0) {
      end = SessionEnd::kStopped;
      break;
    }
    loop.idle();
    if (device.lost()) {
      end = SessionEnd::kLost;
    }
  }
  if (quietEnd) {
    scheduler.cancel(*quietEnd);
  }
  loop.removeInput(device.descriptor());
  loop.releaseCurrent();
  return *end;
}

// What the modem was doing when the other side went away, for a download cut
// short; none when it was at rest (not yet woken, or its new firmware running).
const char* interruptedWork(modem::ModemState state) {
  switch (state) {
    case modem::ModemState::kWaitingForWakeUp:
    case modem::ModemState::kCommandMode:
      return nullptr;
    case modem::ModemState::kAwaitingProbe:
    case modem::ModemState::kIdentifying:
    case modem::ModemState::kAwaitingStage:
      return "in a handshake";
    case modem::ModemState::kErasing:
      return "while the modem erased its flash";
    case modem::ModemState::kReceiving:
    case modem::ModemState::kVerifying:
      return "while the modem received an image";
    case modem::ModemState::kResetting:
      return "while the modem was resetting";
  }
  return nullptr;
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

ServeEnd serveModem(TtyDevice& device, const ModemOptions& options, pc::Trace* trace) {
  pc::Nanoseconds endTime = 0;
  for (int number = 1;; ++number) {
    if (device.isPtyMaster()) {
      // Wait for a program to open the slave side.
      while (slaveHungUp(device)) {
        // A stop signal cuts the wait short.
        ::poll(nullptr, 0, kSlaveWaitMs);
        if (pc::stopSignal() != 0) {
          return closeWith(trace, endTime, ServeEnd::kStopped);
        }
      }
    }
    SessionEnd end;
    const char* cutShort = nullptr;
    const std::string name = "session " + std::to_string(number) + ": ";
    {
      note(trace, 0, name + "modem powered on");
      Session session(device, options.modem, trace);
      end = runSession(session, device);
      endTime = session.scheduler.now();
      cutShort = interruptedWork(session.modem->state());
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
        if (cutShort != nullptr) {
          // The download on the other side ended without a word to the
          // modem: the program there was stopped or died.
          std::fprintf(stderr, "kpz-modem: %s: the other side closed the line %s; %s\n",
                       device.path().c_str(), cutShort,
                       options.once ? "that download has ended (--once)"
                                    : "that download has ended, waiting for the next");
        }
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
