#include "pc/interrupt_reach.h"

#include <gtest/gtest.h>

#include <string>

namespace kpz::pc {
namespace {

// The timer keeps a waiting program alive whenever the processor takes its
// line; without it, only a key on its way or the card with something pending
// can, each through a line the processor takes.
TEST(InterruptReach, AWaitingProgramIsStuckOnlyWhenNoLineCanReachIt) {
  struct Case {
    const char* name;
    InterruptSources sources;
    const char* says;  // nullptr: some interrupt can still come
  };
  // The lines as the program's port opening leaves them, the card on IRQ 3.
  const InterruptSources open{true, 0xF4, 0x00, false, 3, true, 2};
  InterruptSources flagClear = open;
  flagClear.interruptsEnabled = false;
  InterruptSources timerMasked = open;  // the /A=1E card's line control on port 21h
  timerMasked.imr = 0x03;
  timerMasked.otherEvents = 0;
  InterruptSources cardBusy = timerMasked;
  cardBusy.otherEvents = 1;
  InterruptSources cardOff = cardBusy;
  cardOff.cardGated = false;
  InterruptSources cardMasked = cardBusy;
  cardMasked.imr = 0x0B;
  InterruptSources keyComing = timerMasked;
  keyComing.imr = 0x01;
  keyComing.keyOnItsWay = true;
  InterruptSources keyMasked = timerMasked;
  keyMasked.keyOnItsWay = true;
  InterruptSources timerInService = open;  // a tick handler that never sent its EOI
  timerInService.isr = 0x01;
  timerInService.otherEvents = 0;
  InterruptSources cardInService = cardBusy;  // below the card: only its own level holds it off
  cardInService.isr = 0x08;

  const Case cases[] = {
      {"port open, timer running", open, nullptr},
      {"interrupts disabled", flagClear, "interrupts disabled"},
      {"timer masked, nothing else pending", timerMasked, "timer tick (IRQ 0) is masked"},
      {"timer masked, the card has an event coming", cardBusy, nullptr},
      {"timer masked, card switched off", cardOff, "switched off (MCR OUT2 clear)"},
      {"timer and card masked", cardMasked, "serial card (IRQ 3) is masked"},
      {"timer masked, a key coming on an open line", keyComing, nullptr},
      {"timer masked, a key coming on a masked line", keyMasked, "keyboard (IRQ 1) is masked"},
      {"timer's level never ended", timerInService, "held off by IRQ 0"},
      {"card's level never ended", cardInService, "serial card (IRQ 3) is held off by IRQ 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> reason = unreachableReason(c.sources);
    if (c.says == nullptr) {
      EXPECT_FALSE(reason.has_value()) << *reason;
    } else {
      ASSERT_TRUE(reason.has_value());
      EXPECT_NE(reason->find(c.says), std::string::npos) << *reason;
    }
  }
}

TEST(InterruptReach, NamesEveryLineThatCannotCome) {
  const std::optional<std::string> reason =
      unreachableReason({true, 0x03, 0x00, false, 3, true, 0});
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason,
            "the program waits for an interrupt that can never come: the timer tick (IRQ 0) is "
            "masked at the interrupt controller (mask 03h); the keyboard (IRQ 1) is masked at "
            "the interrupt controller (mask 03h); the serial card (IRQ 3) is idle, with nothing "
            "on its way to it");
}

}  // namespace
}  // namespace kpz::pc
