#include "pc/machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <string>
#include <vector>

#include "hardware/pic_registers.h"
#include "pc/bios.h"
#include "pc/keyboard_controller.h"
#include "pc/pic.h"
#include "pc/system_timer.h"
#include "platform/pc_platform.h"

namespace kpz::pc {
namespace {

// Host keys from a script; nullopt once it is used up.
class ScriptedKeys : public KeySource {
 public:
  explicit ScriptedKeys(std::string keys) : keys_(keys.begin(), keys.end()) {}
  std::optional<std::uint8_t> readKey(Wait) override {
    ++reads;
    if (keys_.empty()) {
      return std::nullopt;
    }
    const auto key = static_cast<std::uint8_t>(keys_.front());
    keys_.pop_front();
    return key;
  }
  int reads = 0;

 private:
  std::deque<char> keys_;
};

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() { machine.makeCurrent(); }
  std::uint16_t nextKey() {
    while (!machine.keyAvailable()) {
      machine.waitForKey();
    }
    return machine.takeKey();
  }
  void runFor(Nanoseconds duration) {
    const Nanoseconds until = machine.now() + duration;
    while (machine.now() < until) {
      machine.idle();
    }
  }
  Machine machine;
};

TEST_F(MachineTest, EveryPortAccessTakesOneMicrosecondAndEmptyPortsReadFf) {
  const Nanoseconds start = machine.now();
  EXPECT_EQ(PcPlatform::readPort(0x3F8), 0xFF);  // COM1: no card there
  EXPECT_EQ(PcPlatform::readPort(0x378), 0xFF);
  PcPlatform::writePort(0x3F8, 0x00);
  EXPECT_EQ(machine.now() - start, 3 * kMicrosecond);
  EXPECT_NE(PcPlatform::readPort(0x2FD), 0xFF);  // the card's LSR
}

TEST(SystemTimer, TickTimesAreExactWithoutDrift) {
  struct Case {
    std::uint64_t tick;
    Nanoseconds time;
  };
  const Case cases[] = {
      {1, 54'925'401},
      {18, 988'657'220},
      {1'193'182, 65'536 * kSecond},
      {1'573'040, 86'399'853'031'641},  // a day's worth of ticks, the BIOS's midnight count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tickTime(c.tick), c.time) << c.tick;
  }
  EXPECT_EQ(tickTime(1), kTickPeriod);
}

TEST_F(MachineTest, TimerTickCountsInTheBiosAtTheTickTimes) {
  for (std::uint32_t n = 1; n <= 3; ++n) {
    while (machine.biosTicks() < n && machine.now() < tickTime(n) + kSecond) {
      machine.idle();
    }
    ASSERT_EQ(machine.biosTicks(), n);
    EXPECT_GE(machine.now(), tickTime(n));
    EXPECT_LT(machine.now(), tickTime(n) + 50 * kMicrosecond);
  }
}

// Handlers installed by the tests below note what they see.
struct Seen {
  int calls = 0;
  bool interruptsEnabled = true;
  std::uint8_t inService = 0;
};
Seen seen;
void noteInterrupt() {
  ++seen.calls;
  seen.interruptsEnabled = Machine::current().interruptsEnabled();
  seen.inService = Machine::current().pic().isr();
  PcPlatform::writePort(0x20, 0x20);
}

TEST_F(MachineTest, InterruptsWaitForTheFlagAndRunWithItClear) {
  seen = {};
  PcPlatform::setVector(0x0D, &noteInterrupt);
  PcPlatform::writePort(0x21, 0xDC);  // unmask IRQ 5
  PcPlatform::disableInterrupts();
  machine.pic().setLine(5, true);
  PcPlatform::readPort(0x21);
  EXPECT_EQ(seen.calls, 0);
  PcPlatform::enableInterrupts();  // taken at the end of this call
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.interruptsEnabled);
  EXPECT_EQ(seen.inService, 0x20);
  EXPECT_TRUE(machine.interruptsEnabled());  // IRET gave the flag back
  EXPECT_EQ(machine.pic().isr(), 0);
}

TEST_F(MachineTest, CallPreviousHandlerRunsItAsAnInterruptWould) {
  seen = {};
  PcPlatform::callPreviousHandler(&noteInterrupt);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.interruptsEnabled);
  EXPECT_TRUE(machine.interruptsEnabled());
  PcPlatform::disableInterrupts();
  PcPlatform::callPreviousHandler(&noteInterrupt);
  EXPECT_FALSE(machine.interruptsEnabled());
}

TEST_F(MachineTest, PowerOnVectorsAreTheBiosHandlers) {
  EXPECT_EQ(PcPlatform::getVector(0x08), &Bios::timerInterrupt);
  EXPECT_EQ(PcPlatform::getVector(0x09), &Bios::keyboardInterrupt);
  EXPECT_EQ(PcPlatform::getVector(0x1C), &Bios::userTick);
  for (std::uint8_t vector = 0x0A; vector <= 0x0F; ++vector) {
    EXPECT_EQ(PcPlatform::getVector(vector), &Bios::unexpectedInterrupt);
  }
  EXPECT_EQ(PcPlatform::getVector(0x21), &Bios::interruptReturn);
}

// The host asks whose the keys are: a program that hooks vector 09h takes
// them until it puts the BIOS's handler back.
TEST_F(MachineTest, KnowsWhenTheProgramHasTakenTheKeyboard) {
  EXPECT_TRUE(machine.biosHandlesKeys());
  EXPECT_FALSE(machine.keyboardWasTaken());
  const FarAddress bios = PcPlatform::getVector(0x09);
  PcPlatform::setVector(0x09, &Bios::interruptReturn);
  EXPECT_FALSE(machine.biosHandlesKeys());
  PcPlatform::setVector(0x09, bios);
  EXPECT_TRUE(machine.biosHandlesKeys());
  EXPECT_TRUE(machine.keyboardWasTaken());
}

TEST_F(MachineTest, UnexpectedInterruptIsMaskedAndEnded) {
  PcPlatform::writePort(0x21, 0x7C);  // unmask IRQ 7, which no device drives
  machine.pic().setLine(7, true);
  PcPlatform::idle();
  EXPECT_EQ(PcPlatform::readPort(0x21), 0xFC);
  EXPECT_EQ(machine.pic().isr(), 0);
}

TEST_F(MachineTest, HostKeysReachTheBiosBufferThroughTheKeyboardController) {
  struct Case {
    char key;
    std::uint16_t word;  // scan code high, character low
  };
  const Case cases[] = {
      {'a', 0x1E61}, {'A', 0x1E41}, {'1', 0x0231},  {'!', 0x0221},  {'Y', 0x1559},
      {'n', 0x316E}, {' ', 0x3920}, {'\r', 0x1C0D}, {'\n', 0x1C0D}, {27, 0x011B},
      {8, 0x0E08},   {'~', 0x297E}, {'?', 0x353F},  {1, 0x1E01},
  };
  std::string keys;
  for (const Case& c : cases) {
    keys += c.key;
  }
  ScriptedKeys source(keys);
  machine.setKeySource(&source);
  for (const Case& c : cases) {
    EXPECT_EQ(nextKey(), c.word) << int{c.key};
  }
  EXPECT_FALSE(machine.takeBreakRequest());
}

TEST_F(MachineTest, CtrlCAndCtrlBreakRequestABreak) {
  ScriptedKeys source("\x03");
  machine.setKeySource(&source);
  EXPECT_EQ(nextKey(), 0x2E03);
  EXPECT_TRUE(machine.takeBreakRequest());
  EXPECT_FALSE(machine.takeBreakRequest());  // once
  machine.keyboard().typeCtrlBreak();
  runFor(20 * kMillisecond);
  EXPECT_TRUE(machine.takeBreakRequest());
  EXPECT_FALSE(machine.keyAvailable());
}

TEST_F(MachineTest, FastModeReadsTheHostOnlyWhenTheProgramWaitsForAKey) {
  ScriptedKeys source("xy");
  machine.setKeySource(&source);
  runFor(kSecond);
  EXPECT_EQ(source.reads, 0);
  EXPECT_EQ(nextKey(), 0x2D78);
  EXPECT_EQ(source.reads, 1);
}

TEST_F(MachineTest, KeyBufferHoldsFifteenKeys) {
  for (int i = 0; i < 20; ++i) {
    machine.keyboard().typeKey('k');
  }
  runFor(kSecond);
  int keys = 0;
  while (machine.keyAvailable()) {
    EXPECT_EQ(machine.takeKey(), 0x256B);
    ++keys;
  }
  EXPECT_EQ(keys, Bios::kKeyBufferSlots - 1);
}

TEST_F(MachineTest, WaitingForAKeyAfterInputHasEndedEndsTheRun) {
  ScriptedKeys source("\x80q");  // the first has no key and is dropped
  machine.setKeySource(&source);
  EXPECT_EQ(nextKey(), 0x1071);
  try {
    // The release of 'q' is still on its way; once it is in, only the host could help.
    for (int i = 0; i < 100 && !machine.keyAvailable(); ++i) {
      machine.waitForKey();
    }
    FAIL() << "waitForKey kept returning";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.kind(), RunEnd::kNoInput);
    EXPECT_NE(std::string(ended.what()).find("standard input has ended"), std::string::npos);
  }
}

TEST_F(MachineTest, StopRequestEndsTheRunAtTheNextIdle) {
  machine.idle();
  Machine::requestStop(SIGTERM);
  try {
    machine.idle();
    FAIL() << "idle returned";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.kind(), RunEnd::kSignal);
    EXPECT_EQ(ended.signal(), SIGTERM);
    EXPECT_NE(std::string(ended.what()).find("signal"), std::string::npos);
  }
  EXPECT_THROW(machine.waitForKey(), RunEnded);
  // A new machine starts without the old request.
  Machine next;
  next.makeCurrent();
  EXPECT_NO_THROW(next.idle());
}

TEST_F(MachineTest, AnEndAskedByADeviceEndsTheRunAtEveryWaitAfterIt) {
  machine.idle();
  machine.endRun("hung up", RunEnd::kLineLost);
  machine.endRun("Input/output error", RunEnd::kLineLost);  // the first end stays
  for (int wait = 0; wait < 2; ++wait) {
    SCOPED_TRACE(wait == 0 ? "idle" : "key wait");
    try {
      wait == 0 ? machine.idle() : machine.waitForKey();
      FAIL() << "the wait returned";
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.kind(), RunEnd::kLineLost);
      EXPECT_STREQ(ended.what(), "hung up");
    }
  }
}

TEST(MachineConfig, PlacesTheCardWhereItIsJumpered) {
  Machine machine({0x3E8, 4, UartModel::k8250, false});
  machine.makeCurrent();
  PcPlatform::writePort(0x3EF, 0x12);
  EXPECT_EQ(PcPlatform::readPort(0x3EF), 0xFF);         // the 8250 has no scratch register
  EXPECT_EQ(PcPlatform::readPort(0x3ED) & 0x60, 0x60);  // LSR: transmitter empty
  EXPECT_EQ(PcPlatform::readPort(0x2FD), 0xFF);
  EXPECT_EQ(machine.uart().model(), UartModel::k8250);
  EXPECT_THROW(Machine({0x2F8, 9, UartModel::k16550, false}), std::invalid_argument);
}

// The accesses of each byte sent take a short way past the bus (IIR read, THR
// write while the UART shifts, EOI): they answer and act exactly as through
// the bus, also where the card's registers fall on the PIC's ports, which the
// system board answers.
TEST(MachineConfig, ThePortsShortWayActsAsTheBus) {
  const auto run = [](std::uint16_t base, bool shortWay) {
    MachineConfig config;
    config.uartBase = base;
    config.portShortWay = shortWay;
    Machine machine(config);
    machine.makeCurrent();
    PcPlatform::disableInterrupts();
    const auto port = [base](std::uint16_t offset) {
      return static_cast<std::uint16_t>(base + offset);
    };
    std::vector<int> answers;
    PcPlatform::writePort(port(4), 0x08);  // MCR: OUT2
    PcPlatform::writePort(port(1), 0x02);  // IER: THR empty
    PcPlatform::writePort(0x21, 0xF0);     // IMR: IRQ 0 to 3 unmasked
    for (int i = 0; i < 3; ++i) {
      answers.push_back(PcPlatform::readPort(port(2)));
      PcPlatform::writePort(port(0), static_cast<std::uint8_t>(0x41 + i));
      PcPlatform::writePort(port(0), static_cast<std::uint8_t>(0x61 + i));  // while shifting
      answers.push_back(PcPlatform::readPort(port(2)));
      answers.push_back(PcPlatform::readPort(port(5)));
      PcPlatform::writePort(pic::kCommandPort, pic::kReadIsr);
      answers.push_back(PcPlatform::readPort(0x20));
      PcPlatform::writePort(0x20, 0x20);  // EOI
      PcPlatform::writePort(pic::kCommandPort, pic::kReadIrr);
      answers.push_back(PcPlatform::readPort(0x20));
      answers.push_back(PcPlatform::readPort(0x21));
      machine.scheduler().runUntil(machine.now() + 100 * kMicrosecond);  // the frame ends
      answers.push_back(static_cast<int>(machine.now() / kMicrosecond));
      answers.push_back(machine.pic().irr() << 8 | machine.pic().isr());
    }
    answers.push_back(static_cast<int>(machine.line().framesSent(LineSide::kPc, 0x61)));
    return answers;
  };
  // COM2; a card at 1Eh (IIR on 20h, the PIC's command port); one at 20h
  // (THR on it, IIR on 22h).
  for (const std::uint16_t base :
       {std::uint16_t{0x2F8}, std::uint16_t{0x1E}, std::uint16_t{0x20}}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(run(base, true), run(base, false));
  }
}

// The program's accesses reach the machine made current last, recorded when
// it records them (made current before or after it began recording), and
// nothing once no machine is current.
TEST(MachineConfig, PortAccessesReachTheCurrentMachine) {
  constexpr std::uint16_t kIir = 0x2FA;  // COM2's, read by every byte sent
  constexpr PortAccess kIirRead{kIir, 0x01, false, true};
  constexpr PortAccess kEoi{pic::kCommandPort, pic::kNonSpecificEoi, true, true};
  {
    Machine first;
    Machine second;
    std::vector<PortAccess> firstLog;
    std::vector<PortAccess> secondLog;
    first.makeCurrent();
    second.recordPorts(&secondLog);
    second.makeCurrent();
    EXPECT_EQ(PcPlatform::readPort(kIir), 0x01);
    first.makeCurrent();
    first.recordPorts(&firstLog);
    PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
    first.recordPorts(nullptr);
    PcPlatform::readPort(kIir);
    EXPECT_EQ(secondLog, std::vector<PortAccess>{kIirRead});
    EXPECT_EQ(firstLog, std::vector<PortAccess>{kEoi});
    EXPECT_EQ(first.now(), 2 * kPortAccessTime);
    EXPECT_EQ(second.now(), kPortAccessTime);
  }
  EXPECT_DEATH(PcPlatform::readPort(kIir), "no machine is current");
}

}  // namespace
}  // namespace kpz::pc
