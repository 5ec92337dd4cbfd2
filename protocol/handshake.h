// Finding the modem, judging its identification and announcing the stage.
#pragma once

#include <cstdint>

#include "status/status_code.h"

namespace kpz {

inline constexpr std::uint16_t kLoaderCodeSelector = 1;
inline constexpr std::uint16_t kModemCodeSelector = 2;

struct HandshakeState {
  std::uint16_t platformAccepted = 0;  // set by a passing test, never cleared
  std::uint16_t countryAccepted = 0;
};

extern HandshakeState handshakeState;

// 14, 15, 16 or 18.
StatusCode handshake(std::uint8_t stageByte, std::uint16_t codeSelector);
// 1 when the modem took the stage and reported its flash erased; else 0. The
// reason is in the current status either way.
int lookForModem(std::uint8_t stageByte, std::uint16_t codeSelector);

}  // namespace kpz
