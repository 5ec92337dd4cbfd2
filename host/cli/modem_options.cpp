/*
 * Turns the command line of kpz-modem into ModemOptions by way of one table, whose entries name
 * either a bool to set or a function that checks a value and stores it. readOptions matches the
 * arguments against the table and hands the remaining ones to a callback as the device;
 * parseModemOptions then checks the rules that span several options. The readers and the callback
 * return an empty string for success, and a message otherwise, which ends the parse as a usage
 * error.
 */
#include "host/cli/modem_options.h"

#include <sysexits.h>

#include <optional>
#include <string_view>

#include "host/cli/option_table.h"
#include "modem/faults.h"

namespace kpz::host {
namespace {

std::string malformed(const std::string& typed) {
  return "unknown or malformed option '" + typed + "'";
}

std::string readByte(std::uint8_t& field, const OptionValue& value) {
  // Only a missing value is malformed here. An empty one, as in "--platform=", goes on to
  // parseByte and gets the message about the range. The field is written last, so a refused value
  // leaves the default in place.
  if (!value.given) {
    return malformed(value.typed);
  }
  const std::optional<std::uint8_t> byte = modem::parseByte(value.text);
  if (!byte) {
    return std::string(value.name) + " takes a number from 0 to 255, not '" + value.text + "'";
  }
  field = *byte;
  return {};
}

std::string readFault(ModemOptions& options, const OptionValue& value) {
  if (!value.given) {
    return malformed(value.typed);
  }
  std::string error;
  std::optional<modem::Fault> fault = modem::parseFault(value.text, error);
  if (!fault) {
    return error;
  }
  // Appending is what makes --fault repeatable: the faults add up in the order they were typed.
  options.modem.faults.push_back(std::move(*fault));
  return {};
}

// A path that may not be empty.
std::string readPath(std::string& field, const OptionValue& value) {
  // Looks at the text and not at given, so "--trace", "--trace=" and an empty next argument are
  // refused alike. If stored, an empty path would look the same as an option that was never used.
  if (value.text.empty()) {
    return malformed(value.typed);
  }
  field = value.text;
  return {};
}

using Entry = OptionEntry<ModemOptions>;

// The initializers have to keep the order in which OptionEntry declares its fields. DEVICE has
// neither flag nor apply: its entry serves the help, while the device itself is stored by the
// callback in parseModemOptions. The defaults quoted in the help are plain text, to be kept equal
// to those of ModemConfig.
constexpr Entry kEntries[] = {
    {.name = "--pty",
     .help = "create a pty and print the path of its slave side",
     .flag = &ModemOptions::pty,
     .orOperand = "DEVICE"},
    {.name = "DEVICE", .help = "answer on this serial device instead"},
    {.name = "--platform",
     .value = "N",
     .help = "platform code of the modem (default 13)",
     .apply = [](ModemOptions& o, const OptionValue& v) { return readByte(o.modem.platform, v); }},
    {.name = "--country",
     .value = "N",
     .help = "country code of the modem (default 0xE2)",
     .apply = [](ModemOptions& o, const OptionValue& v) { return readByte(o.modem.country, v); }},
    {.name = "--fault",
     .value = "NAME",
     .help = "misbehave as NAME says (repeatable; the names are those of\n"
             "kpz --modem-fault)",
     .apply = readFault,
     .synopsis = Synopsis::kRepeatable},
    {.name = "--loader-hex",
     .value = "FILE",
     .help = "expect the loader of this Intel HEX file, byte for byte",
     .apply = [](ModemOptions& o, const OptionValue& v) { return readPath(o.loaderHex, v); }},
    {.name = "--modem-hex",
     .value = "FILE",
     .help = "expect the modem code of this Intel HEX file\n"
             "(without them the modem checks the test firmware's descriptor)",
     .apply = [](ModemOptions& o, const OptionValue& v) { return readPath(o.modemHex, v); }},
    {.name = "--show-firmware",
     .help = "describe the images it expects, and exit",
     .flag = &ModemOptions::showFirmware},
    {.name = "--trace",
     .value = "FILE",
     .help = "write every frame on the line to FILE",
     .apply = [](ModemOptions& o, const OptionValue& v) { return readPath(o.tracePath, v); }},
    {.name = "--once", .help = "serve one download, then exit", .flag = &ModemOptions::once},
    {.name = "--help",
     .shortName = "-h",
     .help = "show this text",
     .flag = &ModemOptions::help,
     .synopsis = Synopsis::kHidden},
    {.name = "--version",
     .help = "show the version",
     .flag = &ModemOptions::version,
     .synopsis = Synopsis::kHidden},
};

// Drops the reason for the refusal, so an unknown option and a flag given a value read the same:
// "--pty=1" gives "unknown or malformed option '--pty=1'".
std::string refuse(Refusal /*refusal*/, const std::string& typed, std::string_view /*name*/) {
  return malformed(typed);
}

constexpr OptionTable<ModemOptions> kTable{kEntries, false, refuse, 18};

// Starts from a new result, so the options read before the error do not reach the caller.
ModemOptionsResult usageError(const std::string& message) {
  ModemOptionsResult result;
  result.error = "kpz-modem: " + message + "\nTry 'kpz-modem --help'.";
  result.exitCode = EX_USAGE;
  return result;
}

}  // namespace

// The synopsis and the option list follow the table by themselves; the exit statuses are written
// out by hand and need a change here when a code changes.
std::string modemUsage() {
  return wrapSynopsis("Usage: kpz-modem ", synopsisItems(kTable)) +
         "The simulated flash modem, in real time, on a serial device or on a new pty.\n"
         "\n" +
         optionHelp(kTable) +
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
  const auto device = [&](const std::string& argument) {
    // An empty device means none was seen yet, so an empty argument does not count as one and the
    // check for a missing device still refuses it.
    if (!options.device.empty()) {
      return "more than one device: '" + options.device + "' and '" + argument + "'";
    }
    options.device = argument;
    return std::string();
  };
  if (std::string error = readOptions(kTable, arguments, options, device); !error.empty()) {
    return usageError(error);
  }
  // These three need no line to answer on, so they skip the checks on the device. They come after
  // readOptions, so a malformed option is refused even beside --help.
  if (options.help || options.version || options.showFirmware) {
    return result;
  }
  if (options.pty && !options.device.empty()) {
    return usageError("give either --pty or a device, not both");
  }
  if (!options.pty && options.device.empty()) {
    return usageError("give --pty or a device");
  }
  return result;
}

}  // namespace kpz::host
