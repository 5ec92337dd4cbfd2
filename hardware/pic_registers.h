// The master 8259A interrupt controller's ports, as the BIOS leaves it
// programmed: edge-triggered, IRQ 0 on vector 08h, fixed priority.
#pragma once

#include <cstdint>

namespace kpz::pic {

inline constexpr std::uint16_t kCommandPort = 0x20;    // Out: OCW2 (EOI), OCW3; In: IRR or ISR
inline constexpr std::uint16_t kMaskPort = 0x21;       // In/Out: interrupt mask register
inline constexpr std::uint8_t kNonSpecificEoi = 0x20;  // OCW2: ends the highest level in service
inline constexpr std::uint8_t kVectorBase = 0x08;      // vector of IRQ 0 on the master

// A write to the command port: bit 4 set starts an initialisation (ICW1);
// otherwise bit 3 set makes it an OCW3, whose low two bits choose what the next
// read of the command port gives, and bit 3 clear an OCW2 (an EOI).
inline constexpr std::uint8_t kIcw1 = 0x10;
inline constexpr std::uint8_t kOcw3 = 0x08;
inline constexpr std::uint8_t kOcw3ReadMask = 0x03;
inline constexpr std::uint8_t kOcw3ReadIrr = 0x02;
inline constexpr std::uint8_t kOcw3ReadIsr = 0x03;
inline constexpr std::uint8_t kReadIrr = kOcw3 | kOcw3ReadIrr;  // 0Ah: reads give IRR
inline constexpr std::uint8_t kReadIsr = kOcw3 | kOcw3ReadIsr;  // 0Bh: reads give ISR
inline constexpr std::uint8_t kEoiMask = 0xE0;                  // OCW2: its command bits
inline constexpr std::uint8_t kSpecificEoi = 0x60;  // OCW2: the low three bits name the level

}  // namespace kpz::pic
