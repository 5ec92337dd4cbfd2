// The kpz command line:
//
//   kpz [MACHINE OPTIONS] [SWITCHES]
//
// Arguments that start with "--" are the machine's ("--name=VALUE" or
// "--name VALUE"), and so is "-h" (--help); every other argument goes to the
// program, in order and untouched. "--" alone ends the machine's options:
// everything after it is the program's.
#pragma once

#include <sysexits.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modem/simulated_modem.h"
#include "pc/machine.h"

namespace kpz::host {

struct KpzOptions {
  std::string linePath;  // empty: the simulated modem
  std::uint16_t cardBase = 0x2F8;
  std::uint8_t cardIrq = 3;
  pc::UartModel uartModel = pc::UartModel::k16550;
  bool fast = false;
  modem::ModemConfig modem;
  std::string tracePath;    // empty: no trace
  std::string summaryPath;  // empty: no summary
  bool rawOutput = false;   // standard output gets the program's bytes as a DOS machine writes them
  std::string dumpImage;    // "loader" or "modem"; empty: run the program
  std::string loaderHex;    // Intel HEX file of the loader; empty: the build's own
  std::string modemHex;     // Intel HEX file of the modem code; empty: the build's own
  bool showFirmware = false;  // describe the images and exit
  bool testFirmware = false;  // the built-in test firmware may go down a real line
  bool help = false;
  bool version = false;
  std::vector<std::string> programArguments;  // the switches, in order
};

struct KpzOptionsResult {
  KpzOptions options;
  std::string error;  // empty when the command line is good
  int exitCode = 0;   // EX_USAGE with an error
};

// arguments: without the program's name.
KpzOptionsResult parseKpzOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string kpzUsage();

}  // namespace kpz::host
