// A host serial device (a USB adapter, a serial port, a pty) plugged into the
// far side of the simulated line in place of the simulated modem.
#pragma once

#include <memory>
#include <string>

#include "pc/machine.h"

namespace kpz::host {

class TtyBridge;

struct BridgeOpenResult {
  std::unique_ptr<TtyBridge> bridge;  // null when the device cannot be used
  std::string error;                  // for standard error, naming the device
  int exitCode = 0;                   // sysexits.h: 66 (not there, not a terminal), 74 (busy, I/O)
};

// Checks and opens the device, puts it in raw mode and attaches it to the far
// side of machine's line. Nothing is touched when the checks fail.
BridgeOpenResult openTtyBridge(const std::string& path, pc::Machine& machine);

}  // namespace kpz::host
