// Whether a program waiting in a spin-wait can ever be interrupted again.
//
// The program only ever waits for something an interrupt handler does: the
// timer tick counts its countdowns, the serial card's handler fills and drains
// its rings, the keyboard's fills the key buffer. While it waits nothing else
// changes its state, so when no interrupt can reach it any more it waits for
// ever. That is so when every line that a device can still raise is one the
// processor will not take: the interrupt flag is clear, the line is masked at
// the interrupt controller, or a level that is in service (and that no one
// will end, since the handlers have all returned) holds it off.
//
// Which device can still raise its line: the timer always; the keyboard while
// a scan code waits in its buffer or is on its way; the serial card while its
// interrupt output is gated onto the bus (MCR OUT2) and some event other than
// the timer's is pending, since everything that can give the card a cause (a
// frame arriving, a frame sent, a modem line changing) comes as an event of
// the machine. What has not reached the machine yet (a byte still in a host
// device, a key not typed) is not counted: with the timer's line shut off
// every countdown of the program has stopped for good anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kpz::pc {

struct InterruptSources {
  bool interruptsEnabled = true;  // the processor's interrupt flag
  std::uint8_t imr = 0;           // the interrupt controller's mask
  std::uint8_t isr = 0;           // and its levels in service
  bool keyOnItsWay = false;       // the keyboard controller holds or expects a scan code
  std::uint8_t cardIrq = 3;
  bool cardGated = false;       // MCR OUT2: the card's request reaches the bus
  std::size_t otherEvents = 0;  // pending events besides the timer's
};

// Why the waiting program can never be interrupted again, naming what each
// line lacks; nullopt while some interrupt can still reach it.
std::optional<std::string> unreachableReason(const InterruptSources& sources);

}  // namespace kpz::pc
