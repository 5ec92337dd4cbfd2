// The machine: its devices wired together, the vector table and interrupt flag,
// interrupt delivery, and the two ways time passes (fast and real time).

#include "pc/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "hardware/interrupt_vectors.h"
#include "hardware/pic_registers.h"
#include "pc/bios.h"
#include "pc/io_bus.h"
#include "pc/keyboard_controller.h"
#include "pc/pic.h"
#include "pc/system_timer.h"

namespace kpz::pc {

namespace {

constexpr std::size_t kVectors = 256;
constexpr std::uint8_t kHighestIrq = 7;                   // one 8259A: IRQ 0 to 7
constexpr Nanoseconds kInputPollInterval = kMillisecond;  // host time between looks at input

volatile std::sig_atomic_t gStopSignal = 0;
std::atomic<int> gWakeDescriptor{-1};  // write end of the current machine's wake pipe

Nanoseconds monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanoseconds>(now.tv_sec) * kSecond + now.tv_nsec;
}

// A pipe that a signal handler writes to, so that a sleeping poll wakes up.
class WakePipe {
 public:
  WakePipe() {
    if (pipe2(descriptors_, O_NONBLOCK | O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot create the machine's pipe");
    }
  }
  ~WakePipe() {
    close(descriptors_[0]);
    close(descriptors_[1]);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int readEnd() const { return descriptors_[0]; }
  int writeEnd() const { return descriptors_[1]; }
  void drain() const {
    char bytes[64];
    while (read(descriptors_[0], bytes, sizeof bytes) > 0) {
    }
  }

 private:
  int descriptors_[2] = {-1, -1};
};

struct HostInput {
  int descriptor;
  std::function<void()> onReadable;
};

std::uint8_t checkedIrq(std::uint8_t irq) {
  if (irq > kHighestIrq) {
    throw std::invalid_argument("the serial card's IRQ must be 0 to 7 on the master 8259A");
  }
  return irq;
}

}  // namespace

struct Machine::Impl {
  explicit Impl(const MachineConfig& c)
      : config(c),
        line(scheduler),
        timer(scheduler, pic),
        keyboard(scheduler, pic),
        uart(scheduler, line, pic, c.uartModel, checkedIrq(c.uartIrq)),
        bus(pic, keyboard, uart, c.uartBase),
        hostStart(monotonicNow()) {
    line.setFastPath(c.lineFastPath);
    std::fill(std::begin(vectors), std::end(vectors), &Bios::interruptReturn);
    vectors[vector::kTimer] = &Bios::timerInterrupt;
    vectors[vector::kKeyboard] = &Bios::keyboardInterrupt;
    for (std::size_t irq = 2; irq <= kHighestIrq; ++irq) {
      vectors[pic::kVectorBase + irq] = &Bios::unexpectedInterrupt;
    }
    vectors[vector::kUserTick] = &Bios::userTick;
  }

  void takeInterrupts() {
    while (interruptsEnabled && pic.hasRequest()) {
      const std::uint8_t irq = pic.acknowledge();
      const FarAddress handler = vectors[pic::kVectorBase + irq];
      // INT clears IF; the handler's IRET restores the flags, in which IF was set.
      interruptsEnabled = false;
      if (handler != nullptr) {
        handler();
      }
      interruptsEnabled = true;
    }
  }
  void deliver() {
    if (interruptsEnabled && pic.hasRequest()) {
      takeInterrupts();
    }
  }

  std::uint8_t readPort(std::uint16_t port) {
    const std::uint8_t value = bus.read(port);
    if (portLog != nullptr) {
      portLog->push_back({port, value, false, interruptsEnabled});
    }
    scheduler.runUntil(scheduler.now() + kPortAccessTime);
    deliver();
    return value;
  }
  void writePort(std::uint16_t port, std::uint8_t value) {
    if (portLog != nullptr) {
      portLog->push_back({port, value, true, interruptsEnabled});
    }
    bus.write(port, value);
    scheduler.runUntil(scheduler.now() + kPortAccessTime);
    deliver();
  }

  void checkStop() const {
    if (gStopSignal != 0) {
      const int signal = gStopSignal;
      throw RunEnded("stopped by signal " + std::to_string(signal), 128 + signal);
    }
  }

  void idle() {
    checkStop();
    if (config.realTime) {
      idleRealTime();
    } else {
      scheduler.runNext();
    }
    deliver();
  }

  Nanoseconds hostNow() const { return monotonicNow() - hostStart; }
  void idleRealTime();
  void waitForHost(Nanoseconds deadline);
  void readKeys(short events);
  void waitForKey();

  MachineConfig config;
  Scheduler scheduler;
  SerialLine line;
  Pic pic;
  SystemTimer timer;
  KeyboardController keyboard;
  Uart uart;
  IoBus bus;
  Bios bios;
  FarAddress vectors[kVectors] = {};
  bool interruptsEnabled = true;  // DOS starts a program with interrupts enabled
  std::vector<PortAccess>* portLog = nullptr;

  KeySource* keySource = nullptr;
  bool keysEnded = false;
  std::vector<HostInput> hostInputs;
  std::vector<pollfd> pollSet;
  std::vector<int> readable;  // host inputs found readable, kept to save allocations
  WakePipe wakePipe;
  Nanoseconds hostStart;
  Nanoseconds lastInputPoll = 0;  // host time
};

// Runs the events that are due by the host's clock plus the allowed lead; when
// none is, lets the virtual clock catch up and sleeps until the next one is
// due or host input arrives.
void Machine::Impl::idleRealTime() {
  const Nanoseconds host = hostNow();
  const Nanoseconds next = scheduler.nextTime();
  if (next <= host + kRealTimeLead) {
    scheduler.runNext();
    if (host - lastInputPoll >= kInputPollInterval) {
      waitForHost(host);  // a look at input without sleeping
    }
    return;
  }
  if (scheduler.now() < host) {
    scheduler.runUntil(host);
  }
  // Sleeping until the next event is due (not until it is within the lead)
  // lets one wake-up run a whole lead's worth of events.
  waitForHost(next);
}

void Machine::Impl::waitForHost(Nanoseconds deadline) {
  pollSet.clear();
  pollSet.push_back({wakePipe.readEnd(), POLLIN, 0});
  const int keyDescriptor = keySource != nullptr && !keysEnded ? keySource->pollDescriptor() : -1;
  if (keyDescriptor >= 0) {
    pollSet.push_back({keyDescriptor, POLLIN, 0});
  }
  const std::size_t firstInput = pollSet.size();
  for (const HostInput& input : hostInputs) {
    pollSet.push_back({input.descriptor, POLLIN, 0});
  }
  timespec timeout{};
  const timespec* limit = nullptr;
  if (deadline != kNever) {
    const Nanoseconds wait = std::max<Nanoseconds>(0, deadline - hostNow());
    timeout.tv_sec = static_cast<time_t>(wait / kSecond);
    timeout.tv_nsec = static_cast<long>(wait % kSecond);
    limit = &timeout;
  }
  const int ready = ppoll(pollSet.data(), pollSet.size(), limit, nullptr);
  if (ready < 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "cannot wait for host input");
  }
  lastInputPoll = hostNow();
  if (scheduler.now() < lastInputPoll) {
    scheduler.runUntil(lastInputPoll);
  }
  if (ready <= 0) {
    return;
  }
  if (pollSet[0].revents != 0) {
    wakePipe.drain();
  }
  if (keyDescriptor >= 0 && pollSet[1].revents != 0) {
    readKeys(pollSet[1].revents);
  }
  // Host input takes effect at the virtual time it is read. A callback may add
  // or remove inputs, so each is looked up again and called through a copy.
  readable.clear();
  for (std::size_t i = firstInput; i < pollSet.size(); ++i) {
    if (pollSet[i].revents != 0) {
      readable.push_back(pollSet[i].fd);
    }
  }
  for (const int descriptor : readable) {
    const auto input = std::find_if(hostInputs.begin(), hostInputs.end(),
                                    [&](const HostInput& h) { return h.descriptor == descriptor; });
    if (input != hostInputs.end()) {
      const std::function<void()> callback = input->onReadable;
      callback();
    }
  }
}

void Machine::Impl::readKeys(short events) {
  bool first = true;
  while (const auto key = keySource->readKey(false)) {
    keyboard.typeKey(*key);
    first = false;
  }
  // Readable yet nothing to read: the input has ended.
  if (first && (events & (POLLIN | POLLHUP | POLLERR)) != 0) {
    keysEnded = true;
  }
}

void Machine::Impl::waitForKey() {
  checkStop();
  if (bios.keyAvailable()) {
    return;
  }
  const bool polled = config.realTime && keySource != nullptr && keySource->pollDescriptor() >= 0;
  if (polled) {
    if (keysEnded && !keyboard.busy()) {
      throw RunEnded("standard input has ended while the program waits for a key", kExitNoMoreKeys);
    }
  } else if (!keyboard.busy()) {
    // Nothing on its way: the next key can only come from the host.
    if (keySource == nullptr) {
      throw RunEnded("the program waits for a key and there is no keyboard", kExitNoMoreKeys);
    }
    const auto key = keySource->readKey(true);
    checkStop();
    if (!key) {
      throw RunEnded("standard input has ended while the program waits for a key", kExitNoMoreKeys);
    }
    keyboard.typeKey(*key);
  }
  idle();
}

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>(config)) {
  gStopSignal = 0;
}

Machine::~Machine() {
  if (current_ == this) {
    current_ = nullptr;
    gWakeDescriptor.store(-1);
  }
}

void Machine::noCurrentMachine() {
  std::fputs("kpz: internal error: no machine is current\n", stderr);
  std::abort();
}

void Machine::makeCurrent() {
  current_ = this;
  gWakeDescriptor.store(impl_->wakePipe.writeEnd());
}

const MachineConfig& Machine::config() const {
  return impl_->config;
}
Scheduler& Machine::scheduler() {
  return impl_->scheduler;
}
SerialLine& Machine::line() {
  return impl_->line;
}
Nanoseconds Machine::now() const {
  return impl_->scheduler.now();
}

std::uint8_t Machine::readPort(std::uint16_t port) {
  return impl_->readPort(port);
}
void Machine::writePort(std::uint16_t port, std::uint8_t value) {
  impl_->writePort(port, value);
}

FarAddress Machine::getVector(std::uint8_t number) const {
  return impl_->vectors[number];
}

void Machine::setVector(std::uint8_t number, FarAddress handler) {
  impl_->vectors[number] = handler;
  impl_->deliver();
}

void Machine::disableInterrupts() {
  impl_->interruptsEnabled = false;
}

void Machine::enableInterrupts() {
  impl_->interruptsEnabled = true;
  impl_->deliver();
}

InterruptState Machine::saveInterruptState() const {
  return InterruptState{impl_->interruptsEnabled};
}

void Machine::restoreInterruptState(InterruptState state) {
  impl_->interruptsEnabled = state.interruptsEnabled;
  impl_->deliver();
}

void Machine::callPreviousHandler(FarAddress handler) {
  // PUSHF and a far call: the handler's IRET pops the flags pushed here.
  const bool saved = impl_->interruptsEnabled;
  impl_->interruptsEnabled = false;
  if (handler != nullptr) {
    handler();
  }
  impl_->interruptsEnabled = saved;
  impl_->deliver();
}

void Machine::idle() {
  impl_->idle();
}

void Machine::setKeySource(KeySource* source) {
  impl_->keySource = source;
  impl_->keysEnded = false;
}

bool Machine::keyAvailable() const {
  return impl_->bios.keyAvailable();
}
std::uint16_t Machine::takeKey() {
  return impl_->bios.takeKey();
}
void Machine::waitForKey() {
  impl_->waitForKey();
}
bool Machine::takeBreakRequest() {
  return impl_->bios.takeBreakRequest();
}

void Machine::addHostInput(int descriptor, std::function<void()> onReadable) {
  removeHostInput(descriptor);
  impl_->hostInputs.push_back({descriptor, std::move(onReadable)});
}

void Machine::removeHostInput(int descriptor) {
  auto& inputs = impl_->hostInputs;
  inputs.erase(std::remove_if(inputs.begin(), inputs.end(),
                              [&](const HostInput& h) { return h.descriptor == descriptor; }),
               inputs.end());
}

void Machine::requestStop(int signalNumber) {
  gStopSignal = signalNumber;
  const int descriptor = gWakeDescriptor.load();
  if (descriptor >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(descriptor, &byte, 1);
  }
}

std::uint16_t Machine::uartDivisor() const {
  return impl_->uart.divisor();
}
bool Machine::uartTransmitterEmpty() const {
  return impl_->uart.transmitterEmpty();
}
std::uint32_t Machine::biosTicks() const {
  return impl_->bios.ticks();
}

Bios& Machine::bios() {
  return impl_->bios;
}
Pic& Machine::pic() {
  return impl_->pic;
}
Uart& Machine::uart() {
  return impl_->uart;
}
KeyboardController& Machine::keyboard() {
  return impl_->keyboard;
}
bool Machine::interruptsEnabled() const {
  return impl_->interruptsEnabled;
}

void Machine::recordPorts(std::vector<PortAccess>* log) {
  impl_->portLog = log;
}

}  // namespace kpz::pc
