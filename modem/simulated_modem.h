// The modem at the far end of the simulated line, written from its own side:
// boot firmware, the loader it receives, and the new firmware's command
// interpreter, over a 1 MB flash model. It shares nothing with the program but
// the wire contract (wire/contract.h).
//
// Its parts: the handshake (modem/handshake_responder.h), the stream of an
// image up to its verdict (modem/stream_receiver.h) and the new firmware's
// command mode (modem/command_mode.h). After a refused stream the modem lets
// the rest of it go by and listens for the wake-up sequence again once the
// line has been quiet for 500 ms.
//
// After a verdict of 20 the boot firmware resets into the loader (250 ms),
// which answers the next handshake as the boot firmware did; the loader
// restarts into the new firmware (1 s). Any other outcome leaves the same
// firmware waiting for the wake-up sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modem/faults.h"
#include "modem/flash.h"
#include "modem/record_reader.h"
#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::modem {

struct ModemConfig {
  std::uint8_t country = 0xE2;
  std::uint8_t platform = 13;
  std::uint8_t checkByte = 0;
  std::uint8_t furtherByte = 0x01;
  std::vector<Fault> faults;
  // The images the modem is to receive, byte for byte, when they are known:
  // after the end record it compares the whole stream with them instead of
  // checking the test firmware's descriptor. None: the descriptor decides.
  std::shared_ptr<const std::vector<std::uint8_t>> expectedLoader;
  std::shared_ptr<const std::vector<std::uint8_t>> expectedModemCode;
};

enum class Firmware : std::uint8_t { kBootFirmware, kLoader, kNewFirmware };

enum class ModemState : std::uint8_t {
  kWaitingForWakeUp,  // listening for the wake-up sequence at whatever rate it comes
  kAwaitingProbe,     // signed on; listening at 19200 bps
  kIdentifying,       // probe taken; the echo and the identification are on their way
  kAwaitingStage,     // identified; waiting for the stage byte and stage code
  kErasing,           // stage accepted; stream bytes are buffered but not yet read
  kReceiving,         // reading the image stream
  kVerifying,         // end record read; computing the CRC before the verdict
  kResetting,         // starting the loader or the new firmware; deaf meanwhile
  kCommandMode,       // the new firmware's command interpreter
};

class SimulatedModem {
 public:
  // Plugs the modem into the far side of the line.
  SimulatedModem(pc::Scheduler& scheduler, pc::SerialLine& line, ModemConfig config = {});
  // Unplugs it and cancels everything it has scheduled.
  ~SimulatedModem();
  SimulatedModem(const SimulatedModem&) = delete;
  SimulatedModem& operator=(const SimulatedModem&) = delete;

  Firmware firmware() const;
  ModemState state() const;
  const Flash& flash() const;
  // The rate measured from the last wake-up sequence.
  pc::LineRate userRate() const;
  // Every stream byte that reached the modem in the latest stage of this kind.
  const std::vector<std::uint8_t>& streamReceived(ImageKind kind) const;
  // Records read of the current or latest stream.
  std::uint32_t recordsRead() const;
  // The receive buffer: bytes in it now, and the most it has held in this stream.
  std::size_t bufferLevel() const;
  std::size_t bufferPeak() const;
  // True from an XOFF to the XON that releases it.
  bool holdingLine() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kpz::modem
