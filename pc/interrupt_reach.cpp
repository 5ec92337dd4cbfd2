#include "pc/interrupt_reach.h"

#include <cstdio>

namespace kpz::pc {
namespace {

constexpr std::uint8_t kTimerIrq = 0;     // the timer tick
constexpr std::uint8_t kKeyboardIrq = 1;  // the keyboard controller

std::string hexByte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// Why the processor would not take a request on this line; empty if it would.
std::string refusal(const InterruptSources& s, std::uint8_t irq) {
  const auto bit = static_cast<std::uint8_t>(1u << irq);
  if ((s.imr & bit) != 0) {
    return "masked at the interrupt controller (mask " + hexByte(s.imr) + ")";
  }
  // Fixed priority: a level in service holds off its own line and every lower one.
  for (std::uint8_t level = 0; level <= irq; ++level) {
    if ((s.isr & (1u << level)) != 0) {
      return "held off by IRQ " + std::to_string(level) + ", in service and never ended";
    }
  }
  return "";
}

}  // namespace

std::optional<std::string> unreachableReason(const InterruptSources& s) {
  if (!s.interruptsEnabled) {
    return std::string("the program waits with interrupts disabled, so no interrupt can reach it");
  }
  const std::string timer = refusal(s, kTimerIrq);
  if (timer.empty()) {
    return std::nullopt;
  }
  const std::string keyboard = refusal(s, kKeyboardIrq);
  if (keyboard.empty() && s.keyOnItsWay) {
    return std::nullopt;
  }
  const std::string card = refusal(s, s.cardIrq);
  if (card.empty() && s.cardGated && s.otherEvents > 0) {
    return std::nullopt;
  }
  const std::string cardState = !card.empty()  ? card
                                : !s.cardGated ? "switched off (MCR OUT2 clear)"
                                               : "idle, with nothing on its way to it";
  return "the program waits for an interrupt that can never come: the timer tick (IRQ 0) is " +
         timer + "; the keyboard (IRQ 1) is " + (keyboard.empty() ? "idle" : keyboard) +
         "; the serial card (IRQ " + std::to_string(s.cardIrq) + ") is " + cardState;
}

}  // namespace kpz::pc
