// The program's final message for a status, as the program itself prints it.
#pragma once

#include <string>

#include "status/status_code.h"

namespace kpz::host {

// The first line of what the program prints for `status` at the end of a run
// ("ERROR(15) Handshake failed"), without its leading blanks. It is printed
// into a DOS environment of its own, so the run's output is not touched.
std::string programMessage(StatusCode status);

}  // namespace kpz::host
