// The command line of kpz-modem: its options (one table, which --help shows)
// and the one device to answer on, or --pty.
#pragma once

#include <string>
#include <vector>

#include "modem/simulated_modem.h"

namespace kpz::host {

struct ModemOptions {
  bool pty = false;
  std::string device;     // when not on a pty
  std::string tracePath;  // empty: no trace
  bool once = false;
  bool help = false;
  bool version = false;
  std::string loaderHex;  // the loader the modem is to expect; empty: the build's own
  std::string modemHex;   // the modem code it is to expect; empty: the build's own
  bool showFirmware = false;
  modem::ModemConfig modem;
};

struct ModemOptionsResult {
  ModemOptions options;
  std::string error;  // empty when the command line is good
  int exitCode = 0;   // 64 with an error
};

// arguments: without the program's name.
ModemOptionsResult parseModemOptions(const std::vector<std::string>& arguments);

// For --help and for usage errors.
std::string modemUsage();

}  // namespace kpz::host
