// The command-line switches: each argument applied to linkSettings in turn.
#pragma once

#include "status/status_code.h"

namespace kpz {

// One argument: 2 when it was accepted, 3 for the help and credits switches,
// 4 to 12 for an error.
StatusCode parseSwitch(const char* argument);

// The handlers take the argument from the switch letter on, so the character
// after the letter is the one tested for "=".
StatusCode parseBaseAddress(const char* text);  // /A=hex
StatusCode parseBitRate(const char* text);      // /B=rate
StatusCode parseComPort(const char* text);      // /C=1..4
StatusCode parseIrq(const char* text);          // /I=2,3,4,5,7

}  // namespace kpz
