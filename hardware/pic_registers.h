// The master 8259A interrupt controller's ports, as the BIOS leaves it
// programmed: edge-triggered, IRQ 0 on vector 08h, fixed priority.
#pragma once

#include <cstdint>

namespace kpz::pic {

inline constexpr std::uint16_t kCommandPort = 0x20;    // Out: OCW2 (EOI), OCW3; In: IRR or ISR
inline constexpr std::uint16_t kMaskPort = 0x21;       // In/Out: interrupt mask register
inline constexpr std::uint8_t kNonSpecificEoi = 0x20;  // OCW2: ends the highest level in service
inline constexpr std::uint8_t kVectorBase = 0x08;      // vector of IRQ 0 on the master

}  // namespace kpz::pic
