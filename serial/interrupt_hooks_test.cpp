/*
 * Checks the keyboard lock on a simulated machine: vector and interrupt flag are restored, keys
 * typed during the lock vanish, and the handler touches its ports in the right order. The first
 * two tests go through lockKeyboard and unlockKeyboard. The last calls keyboardHandler directly,
 * so it has to set up the interrupt controller itself.
 */
#include "serial/interrupt_hooks.h"

#include <gtest/gtest.h>

#include <vector>

#include "hardware/keyboard_registers.h"
#include "hardware/pic_registers.h"
#include "pc/bios.h"
#include "pc/keyboard_controller.h"
#include "pc/pic.h"
#include "serial/test_link.h"

namespace kpz {
namespace {

using pc::PortAccess;
using testing::SerialLinkTest;

using InterruptHooksTest = SerialLinkTest;

TEST_F(InterruptHooksTest, LockAndUnlockKeepTheInterruptState) {
  // Starting with interrupts off catches a lock or unlock that simply enables them on its way out.
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    if (enabled) {
      PcPlatform::enableInterrupts();
    } else {
      PcPlatform::disableInterrupts();
    }
    const FarAddress before = PcPlatform::getVector(0x09);
    lockKeyboard();
    EXPECT_EQ(machine.interruptsEnabled(), enabled);
    EXPECT_EQ(PcPlatform::getVector(0x09), &keyboardHandler);
    EXPECT_EQ(interruptHooks.savedKeyboardVector, before);
    unlockKeyboard();
    EXPECT_EQ(machine.interruptsEnabled(), enabled);
    EXPECT_EQ(PcPlatform::getVector(0x09), before);
  }
}

TEST_F(InterruptHooksTest, KeyPressedDuringTheLockIsNeverDelivered) {
  lockKeyboard();
  machine.keyboard().typeKey('a');
  machine.keyboard().typeKey(3);  // not even Ctrl-C gets through
  runFor(100 * pc::kMillisecond);
  EXPECT_FALSE(machine.keyboard().busy());
  unlockKeyboard();
  EXPECT_EQ(PcPlatform::getVector(0x09), &pc::Bios::keyboardInterrupt);
  // Gives a keystroke that was merely held back time to surface once the BIOS handler is in place.
  runFor(100 * pc::kMillisecond);
  EXPECT_FALSE(machine.keyAvailable());
  EXPECT_FALSE(machine.takeBreakRequest());
  // After the lock keys reach the BIOS again.
  machine.keyboard().typeKey('b');
  runFor(100 * pc::kMillisecond);
  ASSERT_TRUE(machine.keyAvailable());
  // The high byte 0x30 is the scan code of the B key, the low byte 0x62 is ASCII 'b'.
  EXPECT_EQ(machine.takeKey(), 0x3062);
}

TEST_F(InterruptHooksTest, KeyboardHandlerReadsTheDataPortOnlyWhenTheBufferIsFull) {
  struct Case {
    bool keyWaiting;
    std::vector<std::uint16_t> ports;
  };
  const Case cases[] = {
      {false, {kbc::kStatusPort, pic::kCommandPort}},
      {true, {kbc::kStatusPort, kbc::kDataPort, pic::kCommandPort}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyWaiting);
    PcPlatform::disableInterrupts();
    if (c.keyWaiting) {
      machine.keyboard().typeScanCodes({0x1E});
      // With interrupts off no wait of the program could end: time passes
      // on the clock alone, the request staying latched.
      machine.scheduler().runUntil(machine.now() + 10 * pc::kMillisecond);
      ASSERT_TRUE(machine.pic().hasRequest());
    } else {
      // Raises IRQ 1 with no scan code behind it, so the handler finds the output buffer empty.
      machine.pic().setLine(1, true);
    }
    // Puts the request in service as the CPU would; the isr() check below then shows that the
    // handler's EOI cleared it.
    machine.pic().acknowledge();
    std::vector<PortAccess> log;
    machine.recordPorts(&log);
    keyboardHandler();
    machine.recordPorts(nullptr);
    std::vector<std::uint16_t> ports;
    for (const PortAccess& a : log) {
      ports.push_back(a.port);
    }
    EXPECT_EQ(ports, c.ports);
    EXPECT_TRUE(log.back().write);
    EXPECT_EQ(log.back().value, 0x20);
    EXPECT_EQ(machine.pic().isr(), 0);
    EXPECT_FALSE(machine.keyboard().busy());
    machine.pic().setLine(1, false);
  }
}

}  // namespace
}  // namespace kpz
