// The PC's four serial ports as its BIOS and DOS number them: COM1 to COM4,
// each a UART at a base port on an IRQ line of the master 8259A.
#pragma once

#include <cstdint>

namespace kpz::com {

struct Port {
  std::uint16_t base;  // the UART's first register
  std::uint8_t irq;
};

inline constexpr unsigned kPortCount = 4;
// COM n is kPorts[n - 1].
inline constexpr Port kPorts[kPortCount] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

}  // namespace kpz::com
