#include "pc/real_time.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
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
  const Nanoseconds host = hostNow();
  const Nanoseconds next = scheduler_.nextTime();
  if (next <= host + kRealTimeLead) {
    scheduler_.runNext();
    if (host - lastInputPoll_ >= kInputPollInterval) {
      waitForHost(host);  // a look at input without sleeping
    }
    return;
  }
  if (scheduler_.now() < host) {
    scheduler_.runUntil(host);
  }
  waitForHost(next);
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
  if (scheduler_.now() < lastInputPoll_) {
    scheduler_.runUntil(lastInputPoll_);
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
      callback();
    }
  }
}

void RealTimeLoop::addInput(int descriptor, std::function<void()> onReadable) {
  removeInput(descriptor);
  inputs_.push_back({descriptor, std::move(onReadable)});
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
