// Every outcome of a run, from a bad switch to a flash error reported by the
// modem, is one byte of this numbering. The modem reports with the same values,
// so a byte it sends is stored as the current status as it comes: those codes
// take their values from the wire contract.
#pragma once

#include <cstdint>

#include "wire/contract.h"

namespace kpz {

using StatusCode = std::uint8_t;

namespace status {
inline constexpr StatusCode kAborted = 1;  // the user answered N
inline constexpr StatusCode kGoOn = 2;     // start value; switch accepted
inline constexpr StatusCode kOk = 3;       // help or credits switch
inline constexpr StatusCode kUnknownParameter = 4;
inline constexpr StatusCode kNonHexNumber = 5;
inline constexpr StatusCode kSyntaxA = 6;
inline constexpr StatusCode kUnsupportedBitRate = 7;
inline constexpr StatusCode kSyntaxB = 8;
inline constexpr StatusCode kUnsupportedComPort = 9;
inline constexpr StatusCode kSyntaxC = 10;
inline constexpr StatusCode kUnsupportedIrq = 11;
inline constexpr StatusCode kSyntaxI = 12;
inline constexpr StatusCode kNotResponding = 13;
inline constexpr StatusCode kHandshakeComplete = 14;
inline constexpr StatusCode kHandshakeFailed = wire::kHandshakeFailed;  // 15
inline constexpr StatusCode kPlatformIncompatible = 16;
inline constexpr StatusCode kCountryIncompatible = 18;
inline constexpr StatusCode kSuccess = wire::kSuccess;  // 20: modem's verdict: download good
inline constexpr StatusCode kErasing = wire::kErasing;  // 21: modem's first report
inline constexpr StatusCode kErased = wire::kErased;    // 22: modem's second report
inline constexpr StatusCode kLookingForModem = 23;      // confirmed, download goes ahead
inline constexpr StatusCode kBadLineChecksum = wire::kBadLineChecksum;  // 24
inline constexpr StatusCode kBadCrc = wire::kBadCrc;                    // 25
inline constexpr StatusCode kInterGapTimeout = wire::kInterGapTimeout;  // 26
inline constexpr StatusCode kBlockEraseError = wire::kBlockEraseError;  // 27
inline constexpr StatusCode kWriteError = wire::kWriteError;            // 28
inline constexpr StatusCode kBadVoltage = wire::kBadVoltage;            // 29
inline constexpr StatusCode kCorrupted = 30;
inline constexpr StatusCode kUnknownMessage = 31;  // the number the default text shows
// A modem byte out of place: mid-stream other than an error report 24 to 29, a
// 20 before a whole image was sent, a 20 as the second erase report.
inline constexpr StatusCode kUnexpectedByte = 32;
}  // namespace status

// The current status of the run: one global, 2 (go on) at start.
struct RunState {
  StatusCode currentStatus = status::kGoOn;
};

extern RunState runState;

}  // namespace kpz
