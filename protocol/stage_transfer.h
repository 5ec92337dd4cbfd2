// Streaming the two images and reading the modem's verdicts.
#pragma once

#include <cstdint>

namespace kpz {

struct TransferState {
  std::uint16_t progressCount = 0;  // modem code bytes since the last progress block
};

extern TransferState transferState;

inline constexpr int kProgressCells = 50;
inline constexpr std::uint8_t kProgressCell = 176;   // light shade
inline constexpr std::uint8_t kProgressBlock = 219;  // full block

// 0 when the whole image is queued, else the reason the stream stopped.
std::uint16_t streamLoader();
std::uint16_t streamModemCode();
int transmitLoader();     // 1 on a verdict of 20
int waitForReset();       // always 1
int transmitModemCode();  // 1 on a verdict of 20

}  // namespace kpz
