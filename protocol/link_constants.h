// The byte values the modem's firmware fixes for the handshake. Both sides of
// the link include this header: the program's protocol and the simulated modem.
#pragma once

#include <array>
#include <cstdint>

namespace kpz::link {

inline constexpr std::array<std::uint8_t, 10> wakeUpSequence = {0xA5, 0x5A, 0xA5, 0x5A, 0xA5,
                                                                0x5A, 0xA5, 0x5A, 0xC3, 0x3C};
// The boot firmware answers 4B, the loader 8D; E7 is valid too.
inline constexpr std::array<std::uint8_t, 3> signOnValues = {0x4B, 0x8D, 0xE7};
inline constexpr std::uint8_t speedProbe = 0x55;
inline constexpr std::array<std::uint8_t, 2> loaderStageCode = {0x4C, 0x44};     // "LD"
inline constexpr std::array<std::uint8_t, 2> modemCodeStageCode = {0x4D, 0x43};  // "MC"

inline constexpr std::uint8_t kLoaderStage = 2;     // stage byte before the loader
inline constexpr std::uint8_t kModemCodeStage = 4;  // stage byte before the modem code
inline constexpr std::uint8_t kRejectByte = 0;      // sent instead of a stage: modem rejected

inline constexpr std::uint8_t kProbeDivisor = 6;  // 19200 bps: the probe goes out at this rate
inline constexpr std::uint8_t kEchoDivisor = 12;  // 9600 bps: the probe's echo comes back at this

}  // namespace kpz::link
