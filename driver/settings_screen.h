// The settings screen shown before anything touches the hardware.
#pragma once

#include "status/status_code.h"

namespace kpz {

// Shows linkSettings and asks for Y or N (any case; every other key is
// ignored). Returns 23 for Y, 1 for N.
StatusCode confirmSettings();

}  // namespace kpz
