// The port, interrupt line and bit rate of the run, and the display and prompt
// flags, as the command-line switches leave them.
#pragma once

#include <cstdint>

namespace kpz {

inline constexpr std::uint8_t kCustomComPort = 5;  // shown as "CUSTOM"

struct LinkSettings {
  std::uint8_t comPort = 2;
  std::uint16_t basePort = 0x2F8;
  std::uint8_t irq = 3;
  std::uint8_t divisor = 2;  // 115200 / bit rate; the latch's high byte is always 0
  std::int16_t rateHundreds = 576;
  std::uint16_t displayOn = 1;
  std::uint16_t skipPrompt = 0;
};

extern LinkSettings linkSettings;

}  // namespace kpz
