#include "sim/real_time.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <system_error>

namespace kpz::pc {

namespace {

constexpr Nanoseconds kInputPollInterval = kMillisecond;  // host time between looks at input

volatile std::sig_atomic_t gStopSignal = 0;
std::atomic<int> gWakeDescriptor{-1};  // write end of the current loop's wake pipe

Nanoseconds monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanoseconds>(now.tv_sec) * kSecond + now.tv_nsec;
}

}  // namespace

RealTimeLoop::RealTimeLoop(Scheduler& scheduler) : scheduler_(scheduler) {
  if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create the machine's pipe");
  }
  hostStart_ = monotonicNow();
}

RealTimeLoop::~RealTimeLoop() {
  releaseCurrent();
  close(wakePipe_[0]);
  close(wakePipe_[1]);
}

Nanoseconds RealTimeLoop::hostNow() const {
  return monotonicNow() - hostStart_;
}

// Sleeping until the next event is due (not until it is within the lead) lets
// one wake-up run a whole lead's worth of events.
void RealTimeLoop::idle() {
  // The events due by the limit last worked out run without a look at the
  // clock: the host's clock only moves on, so that limit still holds.
  if (scheduler_.nextTime() <= knownLimit_) {
    scheduler_.runNext();
    return;
  }
  const Nanoseconds host = hostNow();
  const Nanoseconds limit = runLimit(host);
  knownLimit_ = limit;
  if (scheduler_.nextTime() <= limit) {
    scheduler_.runNext();
    if (host - lastInputPoll_ >= kInputPollInterval) {
      waitForHost(host);  // a look at input without sleeping
    }
    return;
  }
  if (scheduler_.now() < std::min(host, limit)) {
    scheduler_.runUntil(std::min(host, limit));
  }
  beforeSleep(host);
  // What the devices did before the sleep may have brought an event closer.
  const Nanoseconds next = scheduler_.nextTime();
  if (next <= limit) {
    return;
  }
  // Past the lead an event waits for the host's clock to reach it; held back
  // by a device, also until the device's queue has gone down so far that the
  // whole lead is there again (a device's lead grows as the host's clock
  // moves on and the device sends what it holds).
  const Nanoseconds leadRegained = host + kRealTimeLead - (limit - host);
  waitForHost(std::min(next == kNever ? kNever : std::max(next, leadRegained), deviceWake()));
}

Nanoseconds RealTimeLoop::deviceWake() const {
  Nanoseconds wake = kNever;
  for (const Input& input : inputs_) {
    if (input.hooks.wakeBy) {
      wake = std::min(wake, input.hooks.wakeBy());
    }
  }
  return wake;
}

Nanoseconds RealTimeLoop::runLimit(Nanoseconds host) const {
  Nanoseconds lead = kRealTimeLead;
  for (const Input& input : inputs_) {
    if (input.hooks.lead) {
      lead = std::min(lead, input.hooks.lead(host));
    }
  }
  Nanoseconds limit = host + lead;
  for (const Input& input : inputs_) {
    if (input.hooks.runThrough) {
      limit = std::max(limit, input.hooks.runThrough(host));
    }
  }
  return limit;
}

void RealTimeLoop::beforeSleep(Nanoseconds host) {
  // Through copies: a hook may add or remove inputs.
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (inputs_[i].hooks.beforeSleep) {
      const std::function<void(Nanoseconds)> hook = inputs_[i].hooks.beforeSleep;
      hook(host);
    }
  }
}

void RealTimeLoop::waitForHost(Nanoseconds deadline) {
  pollSet_.clear();
  pollSet_.push_back({wakePipe_[0], POLLIN, 0});
  const int keyDescriptor = keyDescriptor_;
  if (keyDescriptor >= 0) {
    pollSet_.push_back({keyDescriptor, POLLIN, 0});
  }
  const std::size_t firstInput = pollSet_.size();
  for (const Input& input : inputs_) {
    pollSet_.push_back({input.descriptor, POLLIN, 0});
  }
  timespec timeout{};
  const timespec* limit = nullptr;
  if (deadline != kNever) {
    const Nanoseconds wait = std::max<Nanoseconds>(0, deadline - hostNow());
    timeout.tv_sec = static_cast<time_t>(wait / kSecond);
    timeout.tv_nsec = static_cast<long>(wait % kSecond);
    limit = &timeout;
  }
  const int ready = ppoll(pollSet_.data(), pollSet_.size(), limit, nullptr);
  if (ready < 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "cannot wait for host input");
  }
  lastInputPoll_ = hostNow();
  // The clock catches up with the host's, but no further than just before
  // the next event: events that fell due during the sleep (a wake-up comes a
  // little late) run one at a time, each at its own time, with the machine's
  // turn between them, rather than all at once at the time of the wake-up.
  // The limit holds for the turns after this one too, which then need no look
  // at the clock until its events have run.
  knownLimit_ = runLimit(lastInputPoll_);
  Nanoseconds caughtUp = std::min(lastInputPoll_, knownLimit_);
  const Nanoseconds next = scheduler_.nextTime();
  if (next != kNever && next <= caughtUp) {
    caughtUp = next - 1;
  }
  if (scheduler_.now() < caughtUp) {
    scheduler_.runUntil(caughtUp);
  }
  if (ready <= 0) {
    return;
  }
  if (pollSet_[0].revents != 0) {
    char bytes[64];
    while (read(wakePipe_[0], bytes, sizeof bytes) > 0) {
    }
  }
  if (keyDescriptor >= 0 && pollSet_[1].revents != 0) {
    // Through a copy: the callback may set another key input.
    const std::function<void(short)> callback = onKeyEvents_;
    callback(pollSet_[1].revents);
  }
  // Host input takes effect at the virtual time it is read. A callback may add
  // or remove inputs, so each is looked up again and called through a copy.
  readable_.clear();
  for (std::size_t i = firstInput; i < pollSet_.size(); ++i) {
    if (pollSet_[i].revents != 0) {
      readable_.push_back(pollSet_[i].fd);
    }
  }
  for (const int descriptor : readable_) {
    const auto input = std::find_if(inputs_.begin(), inputs_.end(),
                                    [&](const Input& i) { return i.descriptor == descriptor; });
    if (input != inputs_.end()) {
      const std::function<void()> callback = input->onReadable;
      if (input->hooks.seenReadable) {
        const std::function<void(Nanoseconds)> seen = input->hooks.seenReadable;
        seen(lastInputPoll_);
      }
      callback();
    }
  }
}

void RealTimeLoop::addInput(int descriptor, std::function<void()> onReadable,
                            HostInputHooks hooks) {
  removeInput(descriptor);
  knownLimit_ = std::numeric_limits<Nanoseconds>::min();  // its lead may be shorter
  inputs_.push_back({descriptor, std::move(onReadable), std::move(hooks)});
}

void RealTimeLoop::removeInput(int descriptor) {
  inputs_.erase(std::remove_if(inputs_.begin(), inputs_.end(),
                               [&](const Input& i) { return i.descriptor == descriptor; }),
                inputs_.end());
}

void RealTimeLoop::setKeyInput(int descriptor, std::function<void(short)> onEvents) {
  keyDescriptor_ = descriptor;
  onKeyEvents_ = std::move(onEvents);
}

void RealTimeLoop::makeCurrent() {
  gWakeDescriptor.store(wakePipe_[1]);
}

void RealTimeLoop::releaseCurrent() {
  int mine = wakePipe_[1];
  gWakeDescriptor.compare_exchange_strong(mine, -1);
}

void requestStop(int signalNumber) {
  gStopSignal = signalNumber;
  const int descriptor = gWakeDescriptor.load();
  if (descriptor >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(descriptor, &byte, 1);
  }
}

int stopSignal() {
  return gStopSignal;
}

void clearStopSignal() {
  gStopSignal = 0;
}

}  // namespace kpz::pc
