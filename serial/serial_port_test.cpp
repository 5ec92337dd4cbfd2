/*
 * Checks the serial driver against a simulated PC, at two levels. Some tests seed the rings by
 * hand and look at indices, return values and drop counters; others record port accesses and
 * compare them, in order and with the interrupt flag, to a list of expected steps. The rest open
 * the port and let simulated time pass, so that the interrupt handler exchanges bytes with a
 * scripted far end. Driver state lives in globals that the fixture resets once per test, so a test
 * that loops over cases resets serialPort itself.
 */
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hardware/pic_registers.h"
#include "hardware/uart_registers.h"
#include "pc/pic.h"
#include "serial/test_link.h"
#include "wire/contract.h"

namespace kpz {
namespace {

using pc::kMillisecond;
using pc::kSecond;
using pc::PortAccess;
using testing::SerialLinkTest;

// Equals the default basePort of LinkSettings. The tests here leave that setting alone, so the
// expected accesses can be built from this constant.
constexpr std::uint16_t kBase = 0x2F8;

// The port accesses of a sequence, reads and writes, with the written values
// and the interrupt flag; the values read are left out.
struct Step {
  std::uint16_t port;
  bool write;
  std::uint8_t value;
  bool interruptsEnabled;
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Step& s) {
  return out << (s.write ? "W " : "R ") << std::hex << s.port << "=" << int{s.value}
             << (s.interruptsEnabled ? " IF" : "");
}
// Turns a recorded log into comparable steps. The value of a read becomes 0, the same 0 that r()
// puts in, so an expected list fixes which registers are read and when, but not what they
// returned.
std::vector<Step> steps(const std::vector<PortAccess>& log) {
  std::vector<Step> result;
  for (const PortAccess& a : log) {
    result.push_back({a.port, a.write, a.write ? a.value : std::uint8_t{0}, a.interruptsEnabled});
  }
  return result;
}
// The flag defaults to false here and in w(), and the expected lists in this file keep that
// default. An access made with interrupts enabled therefore fails the comparison even when port
// and value are right.
Step r(std::uint16_t port, bool interrupts = false) {
  return {port, false, 0, interrupts};
}
Step w(std::uint16_t port, std::uint8_t value, bool interrupts = false) {
  return {port, true, value, interrupts};
}

using SerialPortTest = SerialLinkTest;

// The tenth byte leaves 10 waiting and still answers 0; the eleventh makes it 11 and answers -1.
// The start indices put the wrap in different places: from 8186 six bytes fit before index 0 and
// writeIndex ends at 6, while from 8191 only the first byte lies before the wrap.
TEST_F(SerialPortTest, QueueByteIsBusyFromTheEleventhWaitingByteAcrossTheWrap) {
  for (const std::uint16_t start : {std::uint16_t{0}, std::uint16_t{8186}, std::uint16_t{8191}}) {
    SCOPED_TRACE(start);
    serialPort = {};
    serialPort.txRing.readIndex = start;
    serialPort.txRing.writeIndex = start;
    std::vector<std::int16_t> answers;
    for (int i = 0; i < 12; ++i) {
      answers.push_back(queueByte(static_cast<std::uint8_t>(0x40 + i)));
    }
    const std::vector<std::int16_t> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1};
    EXPECT_EQ(answers, expected);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(serialPort.txRing.data[(start + i) % kTxRingSize], 0x40 + i);
    }
    EXPECT_EQ(serialPort.txRing.writeIndex, (start + 12) % kTxRingSize);
    EXPECT_EQ(serialPort.txDropped, 0);
  }
}

// With 10 bytes already waiting, the byte from sendByte is the eleventh, so it is queued and the
// answer is 0 without a kick. The empty port log and txBusy still at 0 show that the UART was not
// touched.
TEST_F(SerialPortTest, SendByteOnABusyRingQueuesButNeverKicks) {
  std::vector<PortAccess> log;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(queueByte('a'), 0);
  }
  machine.recordPorts(&log);
  EXPECT_EQ(sendByte(0x158), 0);  // only the low byte counts
  EXPECT_EQ(sendByte(0x58), 0);   // the same byte offered again is a second copy
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(serialPort.txBusy, 0);
  EXPECT_EQ(txPending(), 12);
  EXPECT_EQ(serialPort.txRing.data[10], 0x58);
  EXPECT_EQ(serialPort.txRing.data[11], 0x58);
}

// One slot has to stay free, since a write that brought writeIndex up to readIndex would make a
// full ring look empty. Here (99 - 100) & 8191 gives 8191 waiting bytes, the most the ring holds.
// The marker 0x11 in the free slot shows that a dropped byte is not written there either. The
// answer is -1 as for a stored byte on a busy ring, so txDropped is what tells the two apart.
TEST_F(SerialPortTest, FullTxRingDropsAndCountsInsteadOfWipingItself) {
  serialPort.txRing.readIndex = 100;
  serialPort.txRing.writeIndex = 99;  // 8191 pending
  serialPort.txRing.data[99] = 0x11;
  EXPECT_EQ(queueByte(0x22), -1);
  EXPECT_EQ(queueByte(0x33), -1);
  EXPECT_EQ(serialPort.txRing.writeIndex, 99);
  EXPECT_EQ(serialPort.txRing.data[99], 0x11);
  EXPECT_EQ(serialPort.txDropped, 2);
}

TEST_F(SerialPortTest, PollByteOnAnEmptyRingLeavesTheDestination) {
  std::uint8_t destination = 0xA5;
  EXPECT_EQ(pollByte(&destination), 0);
  EXPECT_EQ(destination, 0xA5);
  EXPECT_EQ(takeByte(), kRingEmpty);
}

TEST_F(SerialPortTest, OpenPortProgramsTheUartInTheOrderOfItsSteps) {
  // Differs from the default of 2, so the 6 expected in the divisor latch must have come from the
  // settings.
  linkSettings.divisor = 6;
  std::vector<PortAccess> log;
  machine.recordPorts(&log);
  const FarAddress biosIrq = PcPlatform::getVector(0x0B);
  const FarAddress biosTick = PcPlatform::getVector(0x1C);
  openPort();
  machine.recordPorts(nullptr);
  const std::vector<Step> expected = {
      r(kBase + uart::kRbr),       w(kBase + uart::kIer, 0x03), r(kBase + uart::kIer),
      r(kBase + uart::kIir),       w(kBase + uart::kFcr, 0x00),
      r(kBase + uart::kLcr),  // setDivisor
      w(kBase + uart::kLcr, 0x83), w(kBase + uart::kDll, 6),    w(kBase + uart::kDlm, 0),
      w(kBase + uart::kLcr, 0x03), w(kBase + uart::kLcr, 0x03), w(kBase + uart::kMcr, 0x0B),
      r(kBase + uart::kMcr),       r(kBase + uart::kLsr),       r(kBase + uart::kMsr),
      r(pic::kMaskPort),           w(pic::kMaskPort, 0xF4),  // the BIOS's FCh with IRQ 3 cleared
      w(pic::kCommandPort, 0x20),
  };
  const std::vector<Step> all = steps(log);
  // Once openPort lets interrupts in, the handler's own port accesses land in the same log, so
  // only the leading part is compared. This size check must come first and must be fatal, because
  // the iterator range below would otherwise run past the end of a short log.
  ASSERT_GE(all.size(), expected.size());
  EXPECT_EQ(
      std::vector<Step>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(expected.size())),
      expected);
  EXPECT_EQ(interruptHooks.savedIrqVector, biosIrq);
  EXPECT_EQ(interruptHooks.savedTickVector, biosTick);
  EXPECT_EQ(PcPlatform::getVector(0x0B), &uartHandler);
  EXPECT_EQ(PcPlatform::getVector(0x1C), &tickHandler);
  EXPECT_TRUE(machine.interruptsEnabled());
  EXPECT_EQ(machine.uartDivisor(), 6);
  // The THR-empty interrupt that enabling it raised was answered at once.
  EXPECT_EQ(serialPort.txBusy, 0);
  EXPECT_EQ(machine.pic().isr(), 0);
  EXPECT_EQ(PcPlatform::readPort(kBase + uart::kIir), uart::kIirNoInt);
}

// The mask bit must return to what it was, not simply be set. For IRQ 3 the mask goes from FCh to
// F4h and back to FCh; for IRQ 2 with F8h the bit was already clear, and setting it on close would
// cut off whatever relied on that line.
TEST_F(SerialPortTest, ClosePortGivesBackTheVectorsAndTheMaskBitAsFound) {
  struct Case {
    std::uint8_t irq;
    std::uint8_t maskBefore;
  };
  // IRQ 3 masked by the BIOS; IRQ 2 left unmasked for a cascaded second controller.
  for (const Case c : {Case{3, 0xFC}, Case{2, 0xF8}, Case{5, 0xD8}}) {
    SCOPED_TRACE(int{c.irq});
    serialPort = {};
    linkSettings.irq = c.irq;
    // The first interrupt controller's lines sit at vectors 8 to 15 on a PC, so IRQ 3 is vector
    // 0Bh and IRQ 5 is 0Dh.
    const auto vector = static_cast<std::uint8_t>(8 + c.irq);
    PcPlatform::writePort(pic::kMaskPort, c.maskBefore);
    const FarAddress irqBefore = PcPlatform::getVector(vector);
    const FarAddress tickBefore = PcPlatform::getVector(0x1C);
    openPort();
    EXPECT_EQ(PcPlatform::readPort(pic::kMaskPort) & (1 << c.irq), 0);
    std::vector<PortAccess> log;
    machine.recordPorts(&log);
    closePort();
    machine.recordPorts(nullptr);
    const std::vector<Step> expected = {
        r(pic::kMaskPort),
        w(pic::kMaskPort, c.maskBefore),
        w(pic::kCommandPort, 0x20),
    };
    EXPECT_EQ(steps(log), expected);
    EXPECT_EQ(PcPlatform::getVector(vector), irqBefore);
    EXPECT_EQ(PcPlatform::getVector(0x1C), tickBefore);
    EXPECT_TRUE(machine.interruptsEnabled());
    // The UART keeps its programming.
    EXPECT_EQ(PcPlatform::readPort(kBase + uart::kIer), 0x03);
    EXPECT_EQ(PcPlatform::readPort(kBase + uart::kMcr), 0x0B);
    EXPECT_EQ(PcPlatform::readPort(kBase + uart::kLcr), 0x03);
    EXPECT_EQ(machine.uartDivisor(), 2);
  }
}

// While bit 7 of LCR is set, the first two UART ports address the divisor latch instead of the
// data and interrupt-enable registers. A handler running in that window would read the latch as if
// it were a received byte, so the whole sequence has to run with interrupts off.
TEST_F(SerialPortTest, SetDivisorKeepsInterruptsOutOfTheLatchWindow) {
  struct Case {
    std::uint8_t divisor;
    std::uint8_t lcr;
    bool interrupts;
  };
  // The line control values differ so that a restored constant would be noticed: 1Bh must become
  // 9Bh and then 1Bh again. The middle case enters with interrupts off and must leave them off, so
  // setDivisor has to restore the flag instead of just enabling it.
  for (const Case c : {Case{12, 0x03, true}, Case{1, 0x1B, false}, Case{3, 0x07, true}}) {
    SCOPED_TRACE(int{c.divisor});
    PcPlatform::writePort(kBase + uart::kLcr, c.lcr);
    linkSettings.divisor = c.divisor;
    if (c.interrupts) {
      PcPlatform::enableInterrupts();
    } else {
      PcPlatform::disableInterrupts();
    }
    std::vector<PortAccess> log;
    machine.recordPorts(&log);
    setDivisor();
    machine.recordPorts(nullptr);
    const std::vector<Step> expected = {
        r(kBase + uart::kLcr),
        w(kBase + uart::kLcr, static_cast<std::uint8_t>(c.lcr | 0x80)),
        w(kBase + uart::kDll, c.divisor),
        w(kBase + uart::kDlm, 0),
        w(kBase + uart::kLcr, c.lcr),
    };
    EXPECT_EQ(steps(log), expected);
    EXPECT_EQ(machine.uartDivisor(), c.divisor);
    EXPECT_EQ(PcPlatform::readPort(kBase + uart::kLcr), c.lcr);
    EXPECT_EQ(machine.interruptsEnabled(), c.interrupts);
  }
}

// queueByte only fills the ring, so a single kick has to start the transfer; after that each
// THR-empty interrupt fetches the next byte.
TEST_F(SerialPortTest, HandlerSendsQueuedBytesBackToBackOnItsOwn) {
  openPort();
  const std::string text = "HELLO, MODEM";
  for (const char c : text) {
    queueByte(static_cast<std::uint8_t>(c));
  }
  kickTransmitter();
  ASSERT_TRUE(runUntil([&] { return far.received.size() == text.size(); }));
  EXPECT_EQ(std::string(far.received.begin(), far.received.end()), text);
  // Ten bits (start, eight data, stop) at divisor 2 take about 173.6 us. A spacing of exactly one
  // frame means THR was refilled before the shift register ran out; the 2 ns allow for rounding.
  const pc::Nanoseconds frame = pc::LineRate{2}.bitOffset(10);
  for (std::size_t i = 1; i < far.times.size(); ++i) {
    EXPECT_LE(std::abs(far.times[i] - far.times[i - 1] - frame), 2) << i;
  }
  runFor(kMillisecond);
  EXPECT_EQ(serialPort.txBusy, 0);
  EXPECT_EQ(txPending(), 0);
}

TEST_F(SerialPortTest, FlowControlBytesAreDataUntilHonoured) {
  struct Case {
    std::uint8_t honour;
    std::vector<std::uint8_t> stored;
    std::uint8_t stoppedAfterXoff;
  };
  const Case cases[] = {
      {0, {wire::kXoff, 'A', wire::kXon, 'B'}, 0},
      {1, {'A', 'B'}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.honour});
    // Puts the ring indices back to 0, so that writeIndex equals the number of bytes stored in
    // this case.
    serialPort = {};
    // The port is opened on the first pass and stays open for the second. Opening it again would
    // find the driver's own handlers in the vectors it saves.
    if (interruptHooks.savedIrqVector == nullptr) {
      openPort();
    }
    serialPort.honourXonXoff = c.honour;
    far.send(wire::kXoff);
    far.send('A');
    // Half of the stored list ends with 'A' in both cases: two entries when XOFF is data, one when
    // it is honoured. Because XOFF was sent before 'A', it has been handled once 'A' is in the
    // ring.
    ASSERT_TRUE(runUntil([&] { return serialPort.rxRing.writeIndex >= c.stored.size() / 2; }));
    EXPECT_EQ(serialPort.remoteStopped, c.stoppedAfterXoff);
    far.send(wire::kXon);
    far.send('B');
    ASSERT_TRUE(runUntil([&] { return serialPort.rxRing.writeIndex == c.stored.size(); }));
    // Leaves time for a surplus byte to show up, since the wait above ends as soon as the expected
    // count is reached.
    runFor(10 * kMillisecond);
    std::vector<std::uint8_t> stored;
    for (std::uint8_t byte = 0; pollByte(&byte) != 0;) {
      stored.push_back(byte);
    }
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(serialPort.remoteStopped, 0);
  }
}

TEST_F(SerialPortTest, XoffStopsAfterTheBytesUnderwayAndXonWaitsForAKick) {
  openPort();
  serialPort.honourXonXoff = 1;
  // The list grows by one before each call, so the condition holds once and a single XOFF goes
  // out. It needs a frame time to arrive, during which the driver keeps sending; hence a range for
  // the count below instead of one number.
  far.answer = [&](std::uint8_t) {
    if (far.received.size() == 3) {
      far.send(wire::kXoff);
    }
  };
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += static_cast<char>('A' + i % 26);
    queueByte(static_cast<std::uint8_t>(text.back()));
  }
  kickTransmitter();
  runFor(100 * kMillisecond);
  // The byte in the shift register and the one already in THR still go out.
  const std::size_t sent = far.received.size();
  EXPECT_GE(sent, 4u);
  EXPECT_LE(sent, 6u);
  EXPECT_EQ(serialPort.remoteStopped, 1);
  EXPECT_EQ(serialPort.txBusy, 0);
  far.send(wire::kXon);
  runFor(100 * kMillisecond);
  EXPECT_EQ(serialPort.remoteStopped, 0);
  EXPECT_EQ(far.received.size(), sent);  // XON alone restarts nothing
  kickTransmitter();
  ASSERT_TRUE(runUntil([&] { return far.received.size() == text.size(); }));
  EXPECT_EQ(std::string(far.received.begin(), far.received.end()), text);
}

// sendByte kicks only while at most 10 bytes wait, so a ring that filled up during a stop is not
// restarted by further sendByte calls after XON. The caller must use kickTransmitter, which here
// releases all 13 bytes in order.
TEST_F(SerialPortTest, SendByteDoesNotRestartAStoppedOrReleasedTransmitter) {
  openPort();
  serialPort.honourXonXoff = 1;
  far.send(wire::kXoff);
  ASSERT_TRUE(runUntil([&] { return serialPort.remoteStopped == 1; }));
  // Stopped: up to 10 waiting bytes still count as not busy, yet none goes out.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(sendByte(static_cast<std::uint16_t>('0' + i)), -1) << i;
  }
  EXPECT_EQ(sendByte('X'), 0);
  runFor(100 * kMillisecond);
  EXPECT_TRUE(far.received.empty());
  // Released with 11 waiting: sendByte reports busy and never kicks.
  far.send(wire::kXon);
  ASSERT_TRUE(runUntil([&] { return serialPort.remoteStopped == 0; }));
  EXPECT_EQ(sendByte('Y'), 0);
  EXPECT_EQ(sendByte('Z'), 0);
  runFor(100 * kMillisecond);
  EXPECT_TRUE(far.received.empty());
  kickTransmitter();
  ASSERT_TRUE(runUntil([&] { return far.received.size() == 13; }));
  EXPECT_EQ(std::string(far.received.begin(), far.received.end()), "0123456789XYZ");
}

TEST_F(SerialPortTest, ReceivesEveryByteAt115200AndWrapsTheRxRing) {
  linkSettings.divisor = 1;
  far.rate = pc::LineRate{1};
  // Five slots before the end, so the sixth received byte already lands at index 0.
  serialPort.rxRing.readIndex = kRxRingSize - 5;
  serialPort.rxRing.writeIndex = kRxRingSize - 5;
  openPort();
  std::string sent;
  for (int i = 0; i < 3000; ++i) {
    // The step of 7 runs through all 256 byte values, including XON and XOFF, which count as plain
    // data here.
    sent += static_cast<char>(i * 7);
  }
  far.send(sent);
  std::string taken;
  ASSERT_TRUE(runUntil(
      [&] {
        // The 3000 bytes exceed the 2047 the ring can hold, so it has to be drained while they
        // arrive, as the main line would do.
        for (std::uint8_t byte = 0; pollByte(&byte) != 0;) {
          taken += static_cast<char>(byte);
        }
        return taken.size() == sent.size();
      },
      2 * kSecond));
  EXPECT_EQ(taken, sent);
  EXPECT_EQ(serialPort.rxDropped, 0);
  EXPECT_EQ(machine.uart().read(uart::kLsr) & uart::kLsrOe, 0);
}

// Of the 2057 bytes sent, 2047 fit and the last 10 are dropped; what was stored first stays
// intact.
TEST_F(SerialPortTest, FullRxRingDropsAndCountsNewBytes) {
  openPort();
  std::string sent;
  for (int i = 0; i < kRxRingSize + 9; ++i) {
    sent += static_cast<char>(i);
  }
  far.send(sent);
  runFor(kSecond);
  EXPECT_EQ(serialPort.rxDropped, 10);
  std::string taken;
  for (std::uint8_t byte = 0; pollByte(&byte) != 0;) {
    taken += static_cast<char>(byte);
  }
  EXPECT_EQ(taken, sent.substr(0, kRxRingSize - 1));
  // With room again the next byte is stored.
  far.send('!');
  runFor(kMillisecond);
  EXPECT_EQ(takeByte(), '!');
}

TEST_F(SerialPortTest, HandlerWithNothingPendingOnlySendsTheEoi) {
  openPort();
  // A byte waits in RBR but its interrupt is off, so IIR reads "none pending".
  PcPlatform::writePort(kBase + uart::kIer, 0x00);
  far.send('Q');
  runFor(kMillisecond);
  // Calling the handler by hand skips the processor's interrupt entry, which clears the flag. It
  // is cleared here so that the recorded accesses look as they would in a real interrupt.
  PcPlatform::disableInterrupts();
  machine.pic().setLine(7, true);  // any request, to put a level in service
  machine.pic().acknowledge();
  std::vector<PortAccess> log;
  machine.recordPorts(&log);
  uartHandler();
  machine.recordPorts(nullptr);
  const std::vector<Step> expected = {r(kBase + uart::kIir), w(pic::kCommandPort, 0x20)};
  EXPECT_EQ(steps(log), expected);
  EXPECT_EQ(machine.pic().isr(), 0);
  EXPECT_EQ(serialPort.rxRing.writeIndex, 0);
  // Data-ready is still set, so the handler left the byte in RBR: it goes by IIR, not by the line
  // status.
  EXPECT_NE(machine.uart().read(uart::kLsr) & uart::kLsrDr, 0);
}

}  // namespace
}  // namespace kpz
