// The modem at the far end of the simulated line, written from its own side:
// boot firmware, the loader it receives, and the new firmware's command
// interpreter, over a 1 MB flash model. It shares nothing with the program but
// the wire contract (wire/contract.h).
//
// Handshake. The firmware measures the user's bit rate from the wake-up
// sequence: the first bytes may go to measuring it and finding the frames, and
// it answers once it has read the sequence's last three bytes at the measured
// rate. It signs on (the boot firmware with 4B, the loader with 8D), takes the
// probe at 19200 bps, echoes it at 9600 bps 150 ms later, and 20 ms after the
// echo sends its identification at the user's rate: country, platform, check
// byte, further byte. A single 0 instead of a stage sends it back to waiting
// for the wake-up sequence. A stage other than the one it expects (the boot
// firmware: 2 and the loader's code; the loader: 4 and the modem code's) is
// answered with two reports of 15, handshake failed, so that a downloader
// waiting for the two erase reports learns of it, and the modem goes back to
// waiting. A probe or stage that does not come within 2 s does the same,
// silently.
//
// Stream. An accepted stage is reported with 21; the whole flash is erased
// (1.5 s) and 22 follows. The stream is then read record by record from a
// 256-byte receive buffer, which the firmware does not drain while a flash
// page is being programmed; it sends XOFF when the buffer holds 96 bytes and
// XON once it is down to 32. A byte that arrives with the buffer full is lost,
// and the modem reports its record as bad (24). A pause of over 2 s inside the
// stream, not counting the time the modem itself holds the line, ends it with
// 26. After the end record and the CRC over the image's data comes the verdict
// (20, or 25 when the image descriptor does not match). After a refused
// stream the modem lets the rest of it go by and listens for the wake-up
// sequence again once the line has been quiet for 500 ms.
//
// After a verdict of 20 the boot firmware resets into the loader (250 ms),
// which answers the next handshake as the boot firmware did; the loader
// restarts into the new firmware (1 s). Any other outcome leaves the same
// firmware waiting for the wake-up sequence.
//
// Faults tied to a record act the moment that record has arrived on the line,
// ahead of the firmware reading it from its buffer.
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
#include "pc/scheduler.h"
#include "pc/serial_line.h"

namespace kpz::modem {

struct ModemConfig {
  std::uint8_t country = 0xE2;
  std::uint8_t platform = 13;
  std::uint8_t checkByte = 0;
  std::uint8_t furtherByte = 0x01;
  std::vector<Fault> faults;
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

// The sign-on value of the firmware that answers the handshake.
inline constexpr std::uint8_t kBootSignOn = 0x4B;
inline constexpr std::uint8_t kLoaderSignOn = 0x8D;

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
