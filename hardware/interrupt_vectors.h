// The interrupt vectors of the PC's BIOS that the program takes over and the
// machine fills at power-on. A serial line's vector is the PIC's base vector
// plus its IRQ (hardware/pic_registers.h).
#pragma once

#include <cstdint>

namespace kpz::vector {

inline constexpr std::uint8_t kTimer = 0x08;     // IRQ 0: the BIOS's timer tick handler
inline constexpr std::uint8_t kKeyboard = 0x09;  // IRQ 1: the BIOS's keyboard handler
inline constexpr std::uint8_t kUserTick = 0x1C;  // called by the timer tick handler

}  // namespace kpz::vector
