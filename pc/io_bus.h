// The PC's I/O space: which device answers at which port. The system board's
// devices sit at their fixed ports, the serial card at the base it is jumpered
// to. A read where nothing answers gives FFh; a write there goes nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hardware/keyboard_registers.h"
#include "hardware/pic_registers.h"
#include "pc/keyboard_controller.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace kpz::pc {

class IoBus {
 public:
  IoBus(Pic& pic, KeyboardController& keyboard, Uart& uart, std::uint16_t uartBase)
      : pic_(pic),
        keyboard_(keyboard),
        uart_(uart),
        uartBase_(uartBase),
        overlapsSystem_(overlapsSystem(uartBase)) {}

  // Whether an access at port reaches the UART's register at offset.
  bool reachesUart(std::uint16_t port, std::uint16_t offset) const {
    return static_cast<std::uint16_t>(port - uartBase_) == offset &&
           !(overlapsSystem_ && systemPort(port));
  }

  // The ports the program read or wrote where no device answers, in the order
  // first used (at most kKeptPorts of them): a program looking for its UART
  // at another base than the card's touches nothing else.
  static constexpr std::size_t kKeptPorts = 16;
  const std::vector<std::uint16_t>& unansweredPorts() const { return unanswered_; }

  std::uint8_t read(std::uint16_t port) {
    const auto offset = static_cast<std::uint16_t>(port - uartBase_);
    if (offset < kUartPorts && !(overlapsSystem_ && systemPort(port))) {
      return uart_.read(offset);
    }
    return readSystem(port);
  }
  void write(std::uint16_t port, std::uint8_t value) {
    const auto offset = static_cast<std::uint16_t>(port - uartBase_);
    if (offset < kUartPorts && !(overlapsSystem_ && systemPort(port))) {
      uart_.write(offset, value);
    } else {
      writeSystem(port, value);
    }
  }

 private:
  static constexpr std::uint16_t kUartPorts = 8;

  // The system board answers at its own ports even where a card overlaps them.
  static bool systemPort(std::uint16_t port) {
    return port == pic::kCommandPort || port == pic::kMaskPort || port == kbc::kDataPort ||
           port == kbc::kStatusPort;
  }
  // Whether a card at this base has a system board port among its own.
  static bool overlapsSystem(std::uint16_t base) {
    for (std::uint16_t offset = 0; offset < kUartPorts; ++offset) {
      if (systemPort(static_cast<std::uint16_t>(base + offset))) {
        return true;
      }
    }
    return false;
  }
  std::uint8_t readSystem(std::uint16_t port);
  void writeSystem(std::uint16_t port, std::uint8_t value);
  void noteUnanswered(std::uint16_t port);

  Pic& pic_;
  KeyboardController& keyboard_;
  Uart& uart_;
  std::uint16_t uartBase_;
  bool overlapsSystem_;  // looked up once: the usual bases overlap nothing
  std::vector<std::uint16_t> unanswered_;
};

}  // namespace kpz::pc
