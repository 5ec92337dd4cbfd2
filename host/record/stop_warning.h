// What standard error says when a run is stopped from outside (a signal) while
// an image is on its way to the modem: its flash may then be left half written.
#pragma once

#include <string>

#include "host/record/run_record.h"

namespace kpz::host {

// The warning for the stage the line shows now, without a program prefix;
// empty when the modem's flash is not at stake.
std::string interruptedTransferWarning(const RunRecord& record);

}  // namespace kpz::host
