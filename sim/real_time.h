// The host's side of a run in real time: the machine's clock follows the
// host's monotonic clock, and while no event is due the machine sleeps in
// ppoll() until the next one is or host input arrives (the key source, the
// descriptors a device bridge watches, and a wake pipe that a stop signal
// writes to, so that the sleep ends at once). A signal handler only records
// the signal; the machine acts on it at its next wait.
#pragma once

#include <poll.h>

#include <functional>
#include <limits>
#include <vector>

#include "sim/scheduler.h"

namespace kpz::pc {

// The virtual clock may run this far ahead of the host's, so that the machine
// wakes a few hundred times a second rather than once per frame.
inline constexpr Nanoseconds kRealTimeLead = 4 * kMillisecond;

// What a host device tells the loop besides its readable descriptor.
struct HostInputHooks {
  // Runs each time the machine is about to sleep, so that a device writes
  // what the events since the last sleep produced in one go.
  std::function<void(Nanoseconds host)> beforeSleep;
  // How far the virtual clock may run ahead of the host's for this device's
  // sake (less than the lead while its own queue is long, below zero to let
  // the machine fall behind until it has caught up); unset: the lead.
  std::function<Nanoseconds(Nanoseconds host)> lead;
  // A virtual time up to which events may run at once, ahead of the lead
  // (frames already read from the device, which the far end takes as soon as
  // they are here); unset: none.
  std::function<Nanoseconds(Nanoseconds host)> runThrough;
  // Runs just before the input's callback, with the host time at which the
  // input was seen readable.
  std::function<void(Nanoseconds host)> seenReadable;
  // The host time by which the device wants a turn before the next sleep
  // (to write what it holds on time); unset or kNever: none.
  std::function<Nanoseconds()> wakeBy;
};

class RealTimeLoop {
 public:
  // Host time 0 is now. Throws std::system_error when the wake pipe cannot be made.
  explicit RealTimeLoop(Scheduler& scheduler);
  ~RealTimeLoop();
  RealTimeLoop(const RealTimeLoop&) = delete;
  RealTimeLoop& operator=(const RealTimeLoop&) = delete;

  // Host nanoseconds since construction.
  Nanoseconds hostNow() const;

  // One turn of a wait: runs the next event when it is due by the host's clock
  // plus the lead; otherwise lets the virtual clock catch up with the host's
  // and sleeps until the next event is due or host input arrives.
  void idle();

  // A descriptor watched while the machine sleeps; the callback runs at the
  // virtual time it is seen readable, and may add or remove inputs.
  void addInput(int descriptor, std::function<void()> onReadable, HostInputHooks hooks = {});
  void removeInput(int descriptor);
  // The key source's descriptor (-1: none), looked at before every other
  // input; the callback gets what poll() reported for it.
  void setKeyInput(int descriptor, std::function<void(short)> onEvents);

  // Makes this loop's pipe the one that requestStop() writes to.
  void makeCurrent();
  // No pipe is written to any more, if this loop's was the one.
  void releaseCurrent();

 private:
  void waitForHost(Nanoseconds deadline);
  // The latest virtual time events may run at by the host's clock `host`.
  Nanoseconds runLimit(Nanoseconds host) const;
  void beforeSleep(Nanoseconds host);
  // The earliest host time any device asked to be woken by.
  Nanoseconds deviceWake() const;

  struct Input {
    int descriptor;
    std::function<void()> onReadable;
    HostInputHooks hooks;
  };

  Scheduler& scheduler_;
  int wakePipe_[2] = {-1, -1};  // read end, write end
  Nanoseconds hostStart_;
  Nanoseconds lastInputPoll_ = 0;  // host time
  // The virtual time events could run up to when the clock was last read.
  Nanoseconds knownLimit_ = std::numeric_limits<Nanoseconds>::min();
  int keyDescriptor_ = -1;
  std::function<void(short)> onKeyEvents_;
  std::vector<Input> inputs_;
  std::vector<pollfd> pollSet_;
  std::vector<int> readable_;  // inputs found readable, kept to save allocations
};

// Async-signal-safe: records the signal and wakes the current loop.
void requestStop(int signalNumber);
// The signal that asked the run to stop, 0 while none has.
int stopSignal();
void clearStopSignal();

}  // namespace kpz::pc
