// After a successful download: "mrk.cfg" line by line to the modem, its answers echoed.
#pragma once

namespace kpz {

inline constexpr const char* kConfigFileName = "mrk.cfg";
inline constexpr int kConfigLineBuffer = 80;  // 79 characters and a zero byte

void runConfigFile();

}  // namespace kpz
