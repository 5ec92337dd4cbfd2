// The master 8259A interrupt controller at ports 20h and 21h, as the BIOS
// leaves it: edge-triggered requests, fixed priority (IRQ 0 highest),
// non-specific and specific EOI, the interrupt mask register, and OCW3's choice
// of IRR or ISR on a read of port 20h. The initialisation words are not
// modelled: the BIOS has programmed the controller before any program runs.
#pragma once

#include <bit>
#include <cstdint>

#include "hardware/pic_registers.h"

namespace kpz::pc {

class Pic {
 public:
  // A device drives its request line. A rising edge latches the request; a
  // line that falls again before the processor has acknowledged it withdraws it.
  void setLine(std::uint8_t irq, bool high) {
    const auto bit = lineBit(irq);
    high ? raiseLine(bit) : lowerLine(bit);
  }
  // The same for a device that keeps its line's bit (lineBit()).
  void raiseLine(std::uint8_t bit) {
    if ((lines_ & bit) == 0) {
      lines_ |= bit;
      irr_ |= bit;
    }
  }
  void lowerLine(std::uint8_t bit) {
    // A request is only ever latched on a high line: a low one has none to clear.
    lines_ &= static_cast<std::uint8_t>(~bit);
    irr_ &= static_cast<std::uint8_t>(~bit);
  }
  static std::uint8_t lineBit(std::uint8_t irq) { return static_cast<std::uint8_t>(1u << irq); }

  std::uint8_t read(std::uint16_t port) const;
  void write(std::uint16_t port, std::uint8_t value) {
    // The non-specific EOI ends every interrupt handler: it stays inline.
    if (port != pic::kMaskPort && value == pic::kNonSpecificEoi) [[likely]] {
      endHighestLevel();
      return;
    }
    writeCommand(port, value);
  }
  // The non-specific EOI written to the command port: the highest-priority
  // level in service ends.
  void endHighestLevel() { isr_ &= static_cast<std::uint8_t>(~lowestBit(isr_)); }

  // An unmasked request that no in-service level blocks waits for the processor.
  // Worked out when asked, which is less often than the lines and levels change.
  bool hasRequest() const { return waiting() != 0; }
  // The processor's acknowledge: the best request waiting moves from IRR to
  // ISR and its IRQ number is returned; kNoRequest, with nothing changed, when
  // none waits.
  static constexpr int kNoRequest = -1;
  int acknowledge() {
    const unsigned waits = waiting();
    if (waits == 0) {
      return kNoRequest;
    }
    const auto request = static_cast<std::uint8_t>(waits & -waits);
    irr_ &= static_cast<std::uint8_t>(~request);
    isr_ |= request;
    return std::countr_zero(waits);
  }

  std::uint8_t imr() const { return imr_; }
  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }

 private:
  // Any other write: the mask, OCW3, a specific EOI.
  void writeCommand(std::uint16_t port, std::uint8_t value);
  static std::uint8_t lowestBit(std::uint8_t bits) {
    return static_cast<std::uint8_t>(bits & -bits);
  }
  // The unmasked requests that no in-service level blocks. Fixed priority: a
  // request gets through when no level of equal or higher priority (a lower
  // or equal number) is in service, that is when it lies below the lowest
  // level in service. One less than that level's bit masks the levels below
  // it, and every level when none is in service (the subtraction then wraps
  // to all ones).
  unsigned waiting() const {
    const unsigned below = static_cast<unsigned>(isr_ & -isr_) - 1u;
    return irr_ & ~imr_ & below;
  }

  std::uint8_t imr_ = 0xFC;  // at power-on the BIOS unmasks only the timer and the keyboard
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t lines_ = 0;  // current level of each request line
  bool readIsr_ = false;    // OCW3: port 20h reads ISR instead of IRR
};

}  // namespace kpz::pc
