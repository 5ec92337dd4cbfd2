// A host serial device (a USB adapter, a serial port, a pty) plugged into the
// far side of the simulated line in place of the simulated modem.
//
// Frames the UART sends reach the device when the UART model has shifted their
// last bit out; bytes read from the device enter the line as frames at the
// UART's current rate. The bridge follows the line's signals: each change of
// the UART's rate becomes the device's speed once what was already written has
// gone out, and DTR and RTS follow the UART's MCR. The machine must run in real
// time while a bridge is attached. When the device hangs up or fails, the run
// ends at once (RunEnd::kLineLost, the reason being the device's): nothing
// sent after that could reach the modem, and no answer can come back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/device/tty_device.h"
#include "pc/machine.h"

namespace kpz::host {

class TtyBridge {
 public:
  // Detaches from the line, stops watching the device and gives the device its
  // settings back. Must go before the machine it was opened on.
  ~TtyBridge();
  TtyBridge(const TtyBridge&) = delete;
  TtyBridge& operator=(const TtyBridge&) = delete;

  const std::string& path() const;
  // Bytes the device has taken from the line so far.
  std::uint64_t bytesTaken() const;

  struct Impl;

 private:
  friend struct BridgeOpener;
  explicit TtyBridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct BridgeOpenResult {
  std::unique_ptr<TtyBridge> bridge;  // null when the device cannot be used
  std::string error;                  // for standard error, naming the device
  int exitCode = 0;  // sysexits.h: 66 (not there, not a terminal), 77 (permission), 74 (busy, I/O)
};

// Checks and opens the device, puts it in raw mode and attaches it to the far
// side of machine's line. Nothing is touched when the checks fail.
BridgeOpenResult openTtyBridge(const std::string& path, pc::Machine& machine);
// Attaches a device already opened (TtyDevice::open) to the far side of
// machine's line, so that its checks can come before anything else is made.
std::unique_ptr<TtyBridge> attachTtyBridge(std::unique_ptr<TtyDevice> device, pc::Machine& machine);

}  // namespace kpz::host
