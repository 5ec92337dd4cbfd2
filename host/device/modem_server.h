// The simulated modem answering on a host serial device or pty, in real time.
//
// Each session powers on a fresh modem with its own clock, on the simulation's
// real-time loop: the clock follows the host's monotonic clock, and the loop
// sleeps until the modem's next event or until the device has bytes, running
// the events that fall due up to a few milliseconds ahead in one go. Bytes
// read from the device become frames on the line at the speed the device is
// set to (on a pty: the speed the program on the slave side chose); what the
// modem sends goes through the same device port as kpz's bridge, each frame
// written when the host's clock reaches the time it ended.
//
// A session ends when the pty's slave side is closed (the program on it has
// ended), or, on a device, after a quiet spell following some traffic: a real
// modem would be power-cycled between downloads.
#pragma once

#include "host/cli/modem_options.h"
#include "host/device/tty_device.h"
#include "sim/scheduler.h"
#include "sim/trace.h"

namespace kpz::host {

// After traffic, this much silence on a device ends the session.
inline constexpr pc::Nanoseconds kSessionQuiet = 15 * pc::kSecond;  // ns
// How far the modem's clock may run ahead of the host's.
inline constexpr pc::Nanoseconds kRunAhead = 2 * pc::kMillisecond;  // ns

enum class ServeEnd : std::uint8_t {
  kStopped,  // a signal asked the server to stop
  kDone,     // --once, and the session has ended
  kLost,     // the device failed (unplugged)
};

// The program's exit code after serving: 74 when the device failed, else 0.
int exitCodeOf(ServeEnd end);

// Serves sessions until stopped (a signal handler called pc::requestStop), or
// one with options.once. trace may be null; its last line tells how serving
// ended, with the exit code.
ServeEnd serveModem(TtyDevice& device, const ModemOptions& options, pc::Trace* trace);

}  // namespace kpz::host
