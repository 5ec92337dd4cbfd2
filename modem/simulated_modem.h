// The modem at the far end of the simulated line, written from its own side:
// boot firmware, the loader it receives, and the new firmware's command
// interpreter, over a 1 MB flash model. It shares nothing with the program but
// the link constants.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/scheduler.h"
#include "pc/serial_line.h"

namespace kpz::modem {

// One row of the fault table, with its numbers where it takes some.
struct Fault {
  std::string name;          // as typed: "loader-error", "noise", ...
  std::uint32_t value = 0;   // N, or S for at-chatty
  std::uint32_t record = 0;  // R, counted from 1
  double probability = 0.0;  // P for noise
  bool none = false;         // loader-verdict=none, modem-verdict=none
};

// Parses NAME as --modem-fault takes it; nullopt with a message in error.
std::optional<Fault> parseFault(std::string_view text, std::string& error);
// The fault names, for usage messages.
std::vector<std::string> faultNames();

struct ModemConfig {
  std::uint8_t country = 0xE2;
  std::uint8_t platform = 13;
  std::uint8_t checkByte = 0;
  std::uint8_t furtherByte = 0x01;
  std::vector<Fault> faults;
};

class SimulatedModem {
 public:
  // Plugs the modem into the far side of the line.
  SimulatedModem(pc::Scheduler& scheduler, pc::SerialLine& line, ModemConfig config = {});
  ~SimulatedModem();
  SimulatedModem(const SimulatedModem&) = delete;
  SimulatedModem& operator=(const SimulatedModem&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kpz::modem
