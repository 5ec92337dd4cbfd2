// The 8042 keyboard controller's ports: the scan code and the status whose
// bit 0 says that one waits.
#pragma once

#include <cstdint>

namespace kpz::kbc {

inline constexpr std::uint16_t kDataPort = 0x60;         // In: scan code
inline constexpr std::uint16_t kStatusPort = 0x64;       // In: status
inline constexpr std::uint8_t kStatusOutputFull = 0x01;  // a byte waits at port 60h

}  // namespace kpz::kbc
