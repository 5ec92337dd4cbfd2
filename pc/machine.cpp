// The machine: its devices wired together, the vector table and interrupt flag,
// interrupt delivery, and the two ways time passes (fast, and real time through
// sim/real_time.h).

#include "pc/machine.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "hardware/interrupt_vectors.h"
#include "hardware/pic_registers.h"
#include "hardware/uart_registers.h"
#include "pc/bios.h"
#include "pc/interrupt_reach.h"
#include "pc/io_bus.h"
#include "pc/keyboard_controller.h"
#include "pc/pic.h"
#include "pc/system_timer.h"
#include "sim/real_time.h"

namespace kpz::pc {

namespace {

constexpr std::size_t kVectors = 256;
constexpr std::uint8_t kHighestIrq = 7;       // one 8259A: IRQ 0 to 7
constexpr std::uint8_t kTimerLineBit = 0x01;  // IRQ 0 in the PIC's registers
constexpr std::size_t kTimerEvents = 1;       // the tick's next edge, always queued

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
        iirPort(c.portShortWay ? shortWayPort(bus, c.uartBase, uart::kIir) : kNoPort),
        thrPort(c.portShortWay ? shortWayPort(bus, c.uartBase, uart::kThr) : kNoPort),
        picPort(c.portShortWay ? pic::kCommandPort : kNoPort) {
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
    while (interruptsEnabled) {
      const int irq = pic.acknowledge();
      if (irq == Pic::kNoRequest) {
        return;
      }
      const FarAddress handler = vectors[pic::kVectorBase + irq];
      // INT clears IF; the handler's IRET restores the flags, in which IF was set.
      interruptsEnabled = false;
      if (handler != nullptr) {
        handler();
      }
      interruptsEnabled = true;
    }
  }
  void deliver() { takeInterrupts(); }

  // The accesses of every byte sent (the handler's IIR reads, its THR write
  // while the UART shifts, the EOI to the PIC) go a short way with no call on
  // it, unless they are being recorded: the same device functions as the
  // bus's, and the same end as every access. Every other access, and the end
  // of one that has events to run or an interrupt to take, is a call of its
  // own, so that the short way saves no registers for it.
  std::uint8_t readPort(std::uint16_t port) {
    if (port == iirPort && portLog == nullptr) [[likely]] {
      return readIirShortWay();
    }
    return readOnBus(port);
  }
  void writePort(std::uint16_t port, std::uint8_t value) {
    if (portLog == nullptr) [[likely]] {
      if (port == thrPort ? writeThrShortWay(value) : port == picPort && writePicShortWay(value)) {
        return;
      }
    }
    writeOnBus(port, value);
  }
  std::uint8_t readIirShortWay() { return endAccess(uart.readInterruptId()); }
  // False, with nothing done, where the access must take the bus.
  bool writeThrShortWay(std::uint8_t value) {
    if (!uart.writeThrWhileShifting(value)) {
      return false;
    }
    endAccess(value);
    return true;
  }
  // The system board's command port, whatever card overlaps it: only the
  // non-specific EOI goes the short way, every other command the bus's.
  bool writePicShortWay(std::uint8_t value) {
    if (value != pic::kNonSpecificEoi) {
      return false;
    }
    pic.endHighestLevel();
    endAccess(value);
    return true;
  }
  [[gnu::noinline]] std::uint8_t readOnBus(std::uint16_t port) {
    const std::uint8_t value = bus.read(port);
    if (portLog != nullptr) {
      portLog->push_back({port, value, false, interruptsEnabled});
    }
    return endAccess(value);
  }
  [[gnu::noinline]] void writeOnBus(std::uint16_t port, std::uint8_t value) {
    if (portLog != nullptr) {
      portLog->push_back({port, value, true, interruptsEnabled});
    }
    bus.write(port, value);
    endAccess(value);
  }
  // The end of every port access: the bus cycle passes, running what falls
  // due in it, then a pending interrupt is taken. Gives back the value read
  // or written.
  std::uint8_t endAccess(std::uint8_t value) {
    const Nanoseconds end = scheduler.now() + kPortAccessTime;
    if (!(interruptsEnabled && pic.hasRequest()) && scheduler.passUntil(end)) [[likely]] {
      return value;
    }
    return endAccessWithEvents(end, value);
  }
  [[gnu::noinline]] std::uint8_t endAccessWithEvents(Nanoseconds end, std::uint8_t value) {
    scheduler.runUntil(end);
    deliver();
    return value;
  }
  // The port at which the short way reaches the UART's register at offset, or
  // none (a value no port has) when a system board port overlaps it there.
  static std::uint32_t shortWayPort(const IoBus& bus, std::uint16_t base, std::uint16_t offset) {
    const auto port = static_cast<std::uint16_t>(base + offset);
    return bus.reachesUart(port, offset) ? port : kNoPort;
  }

  void checkStop() const {
    if (stopSignal() != 0 || endAsked) [[unlikely]] {
      endStopped();
    }
  }
  // Out of line, so that idle() saves no registers for it.
  [[noreturn, gnu::noinline]] void endStopped() const {
    if (const int signal = stopSignal(); signal != 0) {
      throw RunEnded("stopped by signal " + std::to_string(signal), RunEnd::kSignal, signal);
    }
    throw *endAsked;
  }

  void idle() {
    checkStop();
    if (config.realTime) {
      idleInRealTime();
    } else {
      scheduler.runNext();
    }
    deliver();
    checkReachable();
  }

  // Out of line, so that fast mode's idle() saves no registers for it.
  [[gnu::noinline]] void idleInRealTime() {
    realTime.idle();
    checkStop();  // a device may have gone while the machine slept
  }

  // A program waiting where no interrupt can reach it any more would spin for
  // ever: the run is ended instead, saying what it waits for.
  void checkReachable() const {
    // The common case costs a few loads: the processor takes the timer's line.
    if (interruptsEnabled && ((pic.imr() | pic.isr()) & kTimerLineBit) == 0) {
      return;
    }
    checkSources();
  }
  [[gnu::noinline]] void checkSources() const {
    const std::size_t pending = scheduler.pendingEvents();
    const InterruptSources sources{
        interruptsEnabled,
        pic.imr(),
        pic.isr(),
        keyboard.busy(),
        config.uartIrq,
        (uart.modemControl() & uart::kMcrOut2) != 0,
        pending > kTimerEvents ? pending - kTimerEvents : 0,
    };
    if (const std::optional<std::string> reason = unreachableReason(sources)) {
      // The program waits where no interrupt can ever reach it again.
      throw RunEnded(*reason, RunEnd::kStranded);
    }
  }

  void watchKeys();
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
  std::uint32_t iirPort;
  std::uint32_t thrPort;
  std::uint32_t picPort;
  Bios bios;
  FarAddress vectors[kVectors] = {};
  bool interruptsEnabled = true;  // DOS starts a program with interrupts enabled
  bool keyboardTaken = false;     // the program's handler has been on vector 09h
  std::vector<PortAccess>* portLog = nullptr;

  KeySource* keySource = nullptr;
  bool keysEnded = false;
  std::optional<RunEnded> endAsked;  // by a host device, for the next wait
  RealTimeLoop realTime{scheduler};
};

// In real time the key source is watched with the host's other inputs until
// its input ends.
void Machine::Impl::watchKeys() {
  const int descriptor = keySource != nullptr && !keysEnded ? keySource->pollDescriptor() : -1;
  realTime.setKeyInput(descriptor, [this](short events) { readKeys(events); });
}

void Machine::Impl::readKeys(short events) {
  bool first = true;
  while (const auto key = keySource->readKey(KeySource::Wait::kNo)) {
    keyboard.typeKey(*key);
    first = false;
  }
  // Readable yet nothing to read: the input has ended.
  if (first && (events & (POLLIN | POLLHUP | POLLERR)) != 0) {
    keysEnded = true;
    watchKeys();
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
      throw RunEnded("standard input has ended while the program waits for a key",
                     RunEnd::kNoInput);
    }
  } else if (!keyboard.busy()) {
    // Nothing on its way: the next key can only come from the host.
    if (keySource == nullptr) {
      throw RunEnded("the program waits for a key and there is no keyboard", RunEnd::kNoInput);
    }
    const auto key = keySource->readKey(KeySource::Wait::kUntilKey);
    checkStop();
    if (!key) {
      throw RunEnded("standard input has ended while the program waits for a key",
                     RunEnd::kNoInput);
    }
    keyboard.typeKey(*key);
  }
  idle();
}

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>(config)) {
  clearStopSignal();
}

Machine::~Machine() {
  if (current_ == this) {
    current_ = nullptr;
    shortWay_ = {};
  }
}

void Machine::noCurrentMachine() {
  std::fputs("kpz: internal error: no machine is current\n", stderr);
  std::abort();
}

void Machine::makeCurrent() {
  current_ = this;
  takeShortWay();
  impl_->realTime.makeCurrent();
}

void Machine::takeShortWay() {
  Impl& impl = *impl_;
  const bool open = impl.portLog == nullptr;
  shortWay_ = {open ? impl.iirPort : kNoPort, open ? impl.thrPort : kNoPort,
               open ? impl.picPort : kNoPort, &impl};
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

std::uint8_t Machine::readCurrentPort(std::uint16_t port) {
  if (port == shortWay_.iirPort) [[likely]] {
    return shortWay_.impl->readIirShortWay();
  }
  return current().impl_->readOnBus(port);
}

void Machine::writeCurrentPort(std::uint16_t port, std::uint8_t value) {
  if (port == shortWay_.thrPort) {
    if (shortWay_.impl->writeThrShortWay(value)) {
      return;
    }
  } else if (port == shortWay_.picPort) {
    if (shortWay_.impl->writePicShortWay(value)) {
      return;
    }
  }
  current().impl_->writeOnBus(port, value);
}

FarAddress Machine::getVector(std::uint8_t number) const {
  return impl_->vectors[number];
}

bool Machine::biosHandlesKeys() const {
  return impl_->vectors[vector::kKeyboard] == &Bios::keyboardInterrupt;
}

bool Machine::keyboardWasTaken() const {
  return impl_->keyboardTaken;
}

const std::vector<std::uint16_t>& Machine::unansweredPorts() const {
  return impl_->bus.unansweredPorts();
}

void Machine::setVector(std::uint8_t number, FarAddress handler) {
  if (number == vector::kKeyboard && handler != &Bios::keyboardInterrupt) {
    impl_->keyboardTaken = true;
  }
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
  impl_->watchKeys();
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

void Machine::addHostInput(int descriptor, std::function<void()> onReadable, HostInputHooks hooks) {
  impl_->realTime.addInput(descriptor, std::move(onReadable), std::move(hooks));
}

void Machine::removeHostInput(int descriptor) {
  impl_->realTime.removeInput(descriptor);
}

void Machine::endRun(const std::string& reason, RunEnd kind) {
  if (!impl_->endAsked) {
    impl_->endAsked.emplace(reason, kind);
  }
}

void Machine::requestStop(int signalNumber) {
  pc::requestStop(signalNumber);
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
  if (current_ == this) {
    takeShortWay();
  }
}

}  // namespace kpz::pc
