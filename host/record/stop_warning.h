// What standard error says when a run is stopped from outside (a signal) while
// an image is on its way to the modem: its flash may then be left half written.
#pragma once

#include <string>

namespace kpz::host {

// The warning for the transfer running now, without a program prefix; empty
// when no image is being sent.
std::string interruptedTransferWarning();

}  // namespace kpz::host
