#include "host/cli/modem_options.h"

#include <sysexits.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "modem/faults.h"

namespace kpz::host {
namespace {

ModemOptionsResult usageError(std::string message) {
  ModemOptionsResult result;
  result.error = std::move(message) + "\nTry 'kpz-modem --help'.";
  result.exitCode = EX_USAGE;
  return result;
}

}  // namespace

std::string modemUsage() {
  return "Usage: kpz-modem [--pty | DEVICE] [--platform=N] [--country=N] [--fault=NAME]...\n"
         "                 [--loader-hex=FILE] [--modem-hex=FILE] [--show-firmware]\n"
         "                 [--trace=FILE] [--once]\n"
         "The simulated flash modem, in real time, on a serial device or on a new pty.\n"
         "\n"
         "  --pty           create a pty and print the path of its slave side\n"
         "  DEVICE          answer on this serial device instead\n"
         "  --platform=N    platform code of the modem (default 13)\n"
         "  --country=N     country code of the modem (default 0xE2)\n"
         "  --fault=NAME    misbehave as NAME says (repeatable; the names are those of\n"
         "                  kpz --modem-fault)\n"
         "  --loader-hex=FILE  expect the loader of this Intel HEX file, byte for byte\n"
         "  --modem-hex=FILE   expect the modem code of this Intel HEX file\n"
         "                  (without them the modem checks the test firmware's descriptor)\n"
         "  --show-firmware describe the images it expects, and exit\n"
         "  --trace=FILE    write every frame on the line to FILE\n"
         "  --once          serve one download, then exit\n"
         "  --help          show this text\n"
         "  --version       show the version\n"
         "N is decimal, or hexadecimal with 0x.\n"
         "\n"
         "Exit status: 0 when stopped by SIGINT, SIGTERM or SIGHUP, or after the session\n"
         "of --once; 64 for a bad option or fault; 65 for an Intel HEX file the modem\n"
         "cannot take; 66 when a file or the device is missing, not a\n"
         "terminal or a pty's master side; 73 when the trace cannot be created; 74 when\n"
         "the device is busy, cannot be opened or went away, the trace cannot be\n"
         "written, or the pty's path cannot be written to standard output; 77 without\n"
         "permission for the device.\n";
}

ModemOptionsResult parseModemOptions(const std::vector<std::string>& arguments) {
  ModemOptionsResult result;
  ModemOptions& options = result.options;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    const std::string_view text = argument;
    if (optionsEnded || !text.starts_with("--")) {
      if (!options.device.empty()) {
        return usageError("kpz-modem: more than one device: '" + options.device + "' and '" +
                          argument + "'");
      }
      options.device = argument;
      continue;
    }
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : text.substr(equals + 1);
    const bool hasValue = equals != std::string_view::npos;
    if (text == "--") {
      optionsEnded = true;
    } else if (text == "--pty") {
      options.pty = true;
    } else if (text == "--once") {
      options.once = true;
    } else if (text == "--help") {
      options.help = true;
    } else if (text == "--version") {
      options.version = true;
    } else if (text == "--show-firmware") {
      options.showFirmware = true;
    } else if ((name == "--loader-hex" || name == "--modem-hex") && !value.empty()) {
      (name == "--loader-hex" ? options.loaderHex : options.modemHex) = std::string(value);
    } else if ((name == "--platform" || name == "--country") && hasValue) {
      const std::optional<std::uint8_t> byte = modem::parseByte(value);
      if (!byte) {
        return usageError("kpz-modem: " + std::string(name) +
                          " takes a number from 0 to 255, not '" + std::string(value) + "'");
      }
      (name == "--platform" ? options.modem.platform : options.modem.country) = *byte;
    } else if (name == "--fault" && hasValue) {
      std::string error;
      std::optional<modem::Fault> fault = modem::parseFault(value, error);
      if (!fault) {
        return usageError("kpz-modem: " + error);
      }
      options.modem.faults.push_back(std::move(*fault));
    } else if (name == "--trace" && hasValue && !value.empty()) {
      options.tracePath = std::string(value);
    } else {
      return usageError("kpz-modem: unknown or malformed option '" + argument + "'");
    }
  }
  if (options.help || options.version || options.showFirmware) {
    return result;
  }
  if (options.pty && !options.device.empty()) {
    return usageError("kpz-modem: give either --pty or a device, not both");
  }
  if (!options.pty && options.device.empty()) {
    return usageError("kpz-modem: give --pty or a device");
  }
  return result;
}

}  // namespace kpz::host
