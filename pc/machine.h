// The simulated PC: one virtual clock and event queue, the I/O bus, the master
// 8259A, the BIOS timer tick, the 8042 keyboard controller with the BIOS's key
// buffer, the interrupt vector table and flag, and one serial card whose UART
// sits on a SerialLine. PcPlatform's operations act on the current machine.
//
// Fast mode jumps time to the next event, so a whole download simulates in
// milliseconds and the same inputs give the same run, event for event. Real-time
// mode follows the host's monotonic clock and sleeps in poll() while it waits.
//
// The program's time: every port access takes kPortAccessTime; a turn of a
// spin-wait that finds work costs nothing more; a turn that finds nothing ends
// in idle(), where time passes to the next event (fast mode) or to the host's
// next input or event (real time). So the program sees the same times whatever
// events the machine books, as long as those events change nothing it can see.
//
// The short ways (SerialLine's frames, the port accesses of each byte sent)
// book fewer events than the general paths and must give the same run, byte
// for byte. A change to anything that books events or moves the clock (the
// scheduler, the line, the UART, the PIC, the timer, the keyboard, idle(), the
// cost of a port access, the short ways themselves) needs the path campaign
// run: ctest -R PathCampaign, and bench/path_campaign.py with many scenarios.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/system_timer.h"
#include "pc/uart.h"
#include "platform/pc_platform.h"
#include "sim/real_time.h"
#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::pc {

class Bios;
class KeyboardController;
class Pic;

// Where the keys typed on the host come from (a raw terminal, or standard input
// one key per byte). Keys travel from here through the 8042 and the BIOS.
class KeySource {
 public:
  virtual ~KeySource() = default;
  enum class Wait : std::uint8_t {
    kNo,        // a key already typed, or nullopt at once
    kUntilKey,  // blocks until a key comes; nullopt then means that input has ended
  };
  // The next key as a host byte (ASCII; 3 is Ctrl-C).
  virtual std::optional<std::uint8_t> readKey(Wait wait) = 0;
  // A descriptor that poll() reports readable when a key may be read, or -1.
  virtual int pollDescriptor() const { return -1; }
};

// How the machine ended a run. The machine says what happened; the host
// chooses the exit code that tells it.
enum class RunEnd {
  kNoInput,   // the program waits for a key and no key can come any more
  kStranded,  // the program waits where no interrupt can reach it again
  kBreak,     // the program's Ctrl-C handler chose to end the program
  kSignal,    // a signal asked the run to stop (signal() says which)
  kLineLost,  // the host device in place of the modem hung up or failed
};

// Ends the run from inside the machine: host input has ended while the program
// waits for a key, or a signal asked the run to stop. The host's entry point
// catches it, gives the terminal back, says why on standard error and exits.
class RunEnded : public std::runtime_error {
 public:
  RunEnded(const std::string& reason, RunEnd kind, int signal = 0)
      : std::runtime_error(reason), kind_(kind), signal_(signal) {}
  RunEnd kind() const { return kind_; }
  // The signal of a kSignal end, else 0.
  int signal() const { return signal_; }

 private:
  RunEnd kind_;
  int signal_;
};

struct MachineConfig {
  std::uint16_t uartBase = 0x2F8;  // COM2
  std::uint8_t uartIrq = 3;
  UartModel uartModel = UartModel::k16550;
  bool realTime = false;
  // False sends every frame on the line the general way (SerialLine::setFastPath).
  bool lineFastPath = true;
  // False sends every port access through the bus, none the short way that
  // the accesses of each byte sent take.
  bool portShortWay = true;
};

// One I/O port access as a test may record it.
struct PortAccess {
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  bool write = false;
  bool interruptsEnabled = false;  // the interrupt flag during the access
  bool operator==(const PortAccess&) const = default;
};

// Every I/O port access lasts one ISA bus cycle.
inline constexpr Nanoseconds kPortAccessTime = kMicrosecond;

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine PcPlatform acts on. Exactly one is current at a time.
  static Machine& current() {
    if (current_ == nullptr) {
      noCurrentMachine();
    }
    return *current_;
  }
  void makeCurrent();

  const MachineConfig& config() const;
  Scheduler& scheduler();
  SerialLine& line();
  Nanoseconds now() const;

  // PcPlatform, as the program sees it.
  std::uint8_t readPort(std::uint16_t port);
  void writePort(std::uint16_t port, std::uint8_t value);
  // The same on the current machine, for PcPlatform: the accesses of every
  // byte sent find their way there before anything else is read.
  static std::uint8_t readCurrentPort(std::uint16_t port);
  static void writeCurrentPort(std::uint16_t port, std::uint8_t value);
  FarAddress getVector(std::uint8_t number) const;
  void setVector(std::uint8_t number, FarAddress handler);
  void disableInterrupts();
  void enableInterrupts();
  InterruptState saveInterruptState() const;
  void restoreInterruptState(InterruptState state);
  void callPreviousHandler(FarAddress handler);
  void idle();

  // Keys. keyAvailable/takeKey are the BIOS's keyboard services (INT 16h):
  // takeKey gives the character in the low byte and the scan code in the high.
  void setKeySource(KeySource* source);
  bool keyAvailable() const;
  std::uint16_t takeKey();
  // Lets time pass until a key may have reached the BIOS buffer. In fast mode
  // with nothing on its way, blocks on host input; throws RunEnded when input
  // has ended and so no key can ever come.
  void waitForKey();
  // True once after the BIOS saw Ctrl-C or Ctrl-Break, for DOS to act on.
  bool takeBreakRequest();
  // False while a handler of the program's own is on the keyboard's vector
  // (09h): every key then goes to it, and none reaches the BIOS's buffer.
  bool biosHandlesKeys() const;
  // True once the program has put a handler of its own there.
  bool keyboardWasTaken() const;
  // The I/O ports the program used where no device answers, first used first
  // (a few at most).
  const std::vector<std::uint16_t>& unansweredPorts() const;

  // Real time: a host descriptor whose readiness poll() watches while the
  // machine waits; the callback runs at the virtual time it is seen. The
  // hooks (HostInputHooks) let a device write before each sleep and
  // hold the machine back while its queue is long.
  void addHostInput(int descriptor, std::function<void()> onReadable, HostInputHooks hooks = {});
  void removeHostInput(int descriptor);
  // Async-signal-safe: the next idle() or key wait throws RunEnded for it.
  static void requestStop(int signalNumber);
  // Ends the run from a host device's callback: the next idle() or key wait
  // throws RunEnded with this reason and kind. The first end asked for stays.
  void endRun(const std::string& reason, RunEnd kind);

  // For tests and the trace: the UART's divisor latch and the BIOS tick count.
  std::uint16_t uartDivisor() const;
  // True once the serial card's UART has shifted out every frame written to it
  // (its line status register's TEMT, asked without a port access).
  bool uartTransmitterEmpty() const;
  std::uint32_t biosTicks() const;

  // The devices, for the BIOS's handlers and for tests that look inside.
  Bios& bios();
  Pic& pic();
  Uart& uart();
  KeyboardController& keyboard();
  bool interruptsEnabled() const;
  // Appends every port access to log from now on; nullptr stops recording.
  void recordPorts(std::vector<PortAccess>* log);

 private:
  [[noreturn]] static void noCurrentMachine();
  // Takes the short way's ports from this machine, the current one.
  void takeShortWay();

  struct Impl;
  // A value no port has.
  static constexpr std::uint32_t kNoPort = 0x10000;
  // The ports at which the current machine's accesses take the short way,
  // and that machine's insides, kept beside the current machine so that such
  // an access knows its way after one comparison. With no machine current,
  // or one whose accesses are recorded, no port takes it.
  struct ShortWay {
    std::uint32_t iirPort = kNoPort;
    std::uint32_t thrPort = kNoPort;
    std::uint32_t picPort = kNoPort;
    Impl* impl = nullptr;
  };

  static inline Machine* current_ = nullptr;
  static ShortWay shortWay_;
  std::unique_ptr<Impl> impl_;
};

inline Machine::ShortWay Machine::shortWay_;

}  // namespace kpz::pc
