#include "host/cli/options.h"

#include <sysexits.h>

#include <charconv>
#include <string_view>

#include "hardware/com_ports.h"
#include "hardware/keyboard_registers.h"
#include "hardware/pic_registers.h"
#include "modem/faults.h"

namespace kpz::host {

namespace {

constexpr std::uint16_t kUartPorts = 8;  // registers from the base on
// Ports of the machine's own devices, which a card may not overlap.
constexpr std::uint16_t kPicPorts[] = {pic::kCommandPort, pic::kMaskPort};
constexpr std::uint16_t kKeyboardPorts[] = {kbc::kDataPort, kbc::kStatusPort};
// IRQ 0 is the timer's and 1 the keyboard's; the master 8259A has eight lines.
constexpr unsigned kLowestCardIrq = 2;
constexpr unsigned kHighestCardIrq = 7;

template <typename Number>
std::optional<Number> parseUnsigned(std::string_view text, int base) {
  if (text.empty()) {
    return std::nullopt;
  }
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool startsWithHexPrefix(std::string_view text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool overlapsMachinePorts(std::uint16_t base) {
  const unsigned last = unsigned{base} + kUartPorts - 1;
  for (const std::uint16_t port : kPicPorts) {
    if (port >= base && port <= last) {
      return true;
    }
  }
  for (const std::uint16_t port : kKeyboardPorts) {
    if (port >= base && port <= last) {
      return true;
    }
  }
  return false;
}

// BASE,IRQ: BASE in hex with or without "0x", IRQ in decimal.
std::optional<com::Port> parseCard(std::string_view text, std::string& error) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    error = "--card takes BASE,IRQ";
    return std::nullopt;
  }
  std::string_view baseText = text.substr(0, comma);
  if (startsWithHexPrefix(baseText)) {
    baseText.remove_prefix(2);
  }
  const auto base = parseUnsigned<std::uint16_t>(baseText, 16);
  const auto irq = parseUnsigned<unsigned>(text.substr(comma + 1), 10);
  if (!base || *base > 0x10000 - kUartPorts) {
    error = "--card: the base address must be hexadecimal, 0 to FFF8";
    return std::nullopt;
  }
  if (overlapsMachinePorts(*base)) {
    error = "--card: the card's ports would overlap the interrupt controller or the keyboard";
    return std::nullopt;
  }
  if (!irq || *irq < kLowestCardIrq || *irq > kHighestCardIrq) {
    error = "--card: the IRQ must be a number from 2 to 7";
    return std::nullopt;
  }
  return com::Port{*base, static_cast<std::uint8_t>(*irq)};
}

// A machine option as typed: --NAME or --NAME=VALUE.
struct MachineOption {
  std::string name;  // with its dashes
  bool hasValue = false;
  std::string value;

  explicit MachineOption(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    name = argument.substr(0, equals);
    hasValue = equals != std::string::npos;
    value = hasValue ? argument.substr(equals + 1) : std::string();
  }
  bool lacksValue() const { return !hasValue || value.empty(); }
};

// The options that only switch something on: --help, --version, --fast,
// --raw-output, --show-firmware, --test-firmware.
bool* flagOption(const std::string& name, KpzOptions& options) {
  if (name == "--help") {
    return &options.help;
  }
  if (name == "--version") {
    return &options.version;
  }
  if (name == "--fast") {
    return &options.fast;
  }
  if (name == "--raw-output") {
    return &options.rawOutput;
  }
  if (name == "--show-firmware") {
    return &options.showFirmware;
  }
  if (name == "--test-firmware") {
    return &options.testFirmware;
  }
  return nullptr;
}

// The options of the machine's serial card: --com, --card, --uart.
std::string applyCardOption(const MachineOption& option, KpzOptions& options) {
  const std::string& value = option.value;
  if (option.name == "--com") {
    const auto number = parseUnsigned<unsigned>(value, 10);
    if (!number || *number < 1 || *number > com::kPortCount) {
      return "--com takes a COM port number from 1 to 4";
    }
    options.cardBase = com::kPorts[*number - 1].base;
    options.cardIrq = com::kPorts[*number - 1].irq;
  } else if (option.name == "--card") {
    std::string error;
    const auto card = parseCard(value, error);
    if (!card) {
      return error;
    }
    options.cardBase = card->base;
    options.cardIrq = card->irq;
  } else if (value == "8250") {
    options.uartModel = pc::UartModel::k8250;
  } else if (value == "16450") {
    options.uartModel = pc::UartModel::k16450;
  } else if (value == "16550") {
    options.uartModel = pc::UartModel::k16550;
  } else {
    return "--uart takes 8250, 16450 or 16550";
  }
  return {};
}

// The options of the simulated modem: --modem-platform, --modem-country, --modem-fault.
std::string applyModemOption(const MachineOption& option, KpzOptions& options) {
  if (option.name == "--modem-fault") {
    std::string error;
    auto fault = modem::parseFault(option.value, error);
    if (!fault) {
      return "--modem-fault: " + error;
    }
    options.modem.faults.push_back(std::move(*fault));
    return {};
  }
  const auto byte = modem::parseByte(option.value);
  if (!byte) {
    return option.name + " takes a number from 0 to 255 (decimal, or hex with 0x)";
  }
  (option.name == "--modem-platform" ? options.modem.platform : options.modem.country) = *byte;
  return {};
}

// Applies one machine option; the error message, or empty when it was good.
std::string applyMachineOption(const MachineOption& option, KpzOptions& options) {
  const std::string& name = option.name;
  if (bool* flag = flagOption(name, options)) {
    if (option.hasValue) {
      return name + " takes no value";
    }
    *flag = true;
  } else if (name == "--com" || name == "--card" || name == "--uart") {
    return applyCardOption(option, options);
  } else if (name == "--modem-platform" || name == "--modem-country" || name == "--modem-fault") {
    return applyModemOption(option, options);
  } else if (name == "--line") {
    if (option.lacksValue()) {
      return "--line takes modem or the path of a serial device";
    }
    options.linePath = option.value == "modem" ? std::string() : option.value;
  } else if (name == "--trace") {
    if (option.lacksValue()) {
      return "--trace takes the path of a file";
    }
    options.tracePath = option.value;
  } else if (name == "--summary") {
    if (option.lacksValue()) {
      return "--summary takes the path of a file";
    }
    options.summaryPath = option.value;
  } else if (name == "--loader-hex" || name == "--modem-hex") {
    if (option.lacksValue()) {
      return name + " takes the path of an Intel HEX file";
    }
    (name == "--loader-hex" ? options.loaderHex : options.modemHex) = option.value;
  } else if (name == "--dump-image") {
    if (option.value != "loader" && option.value != "modem") {
      return "--dump-image takes loader or modem";
    }
    options.dumpImage = option.value;
  } else {
    return "unknown option " + name;
  }
  return {};
}

// What only the options taken together can tell.
std::string checkCombination(const KpzOptions& options) {
  if (!options.linePath.empty() && options.fast) {
    return "--fast cannot be used with a serial device: a real line runs in real time";
  }
  return {};
}

}  // namespace

KpzOptionsResult parseKpzOptions(const std::vector<std::string>& arguments) {
  KpzOptionsResult result;
  KpzOptions& options = result.options;
  std::string error;
  bool machineOptionsEnded = false;
  for (const std::string& argument : arguments) {
    if (machineOptionsEnded || argument.rfind("--", 0) != 0) {
      options.programArguments.push_back(argument);
    } else if (argument == "--") {
      machineOptionsEnded = true;
    } else {
      error = applyMachineOption(MachineOption(argument), options);
      if (!error.empty()) {
        break;
      }
    }
  }
  if (error.empty()) {
    error = checkCombination(options);
  }
  if (!error.empty()) {
    result.error = std::move(error);
    result.exitCode = EX_USAGE;
  }
  return result;
}

std::string kpzUsage() {
  std::string faults;
  for (const std::string& fault : modem::faultNames()) {
    faults += "                        " + fault + "\n";
  }
  return "Usage: kpz [MACHINE OPTIONS] [SWITCHES]\n"
         "\n"
         "Downloads firmware into a flash modem on a serial line of a simulated PC: the\n"
         "images kpz carries, or Intel HEX files, checked before anything runs. The\n"
         "built-in images are test firmware, which goes down a serial device only with\n"
         "--test-firmware. Arguments that start with -- are the machine's; every other\n"
         "argument is a switch of the program itself (kpz /? lists them). -- alone ends\n"
         "the machine's options.\n"
         "\n"
         "Machine options:\n"
         "  --line=modem|PATH     the far end of the serial line: the simulated modem\n"
         "                        (default), or a host serial device or pty\n"
         "  --com=N               the serial card at COM port N (1 to 4; default 2)\n"
         "  --card=BASE,IRQ       the serial card at base BASE (hex) and IRQ (2 to 7)\n"
         "  --uart=8250|16450|16550  the card's UART (default 16550)\n"
         "  --fast                run on the virtual clock, not in real time\n"
         "  --modem-platform=N    the simulated modem's platform code (default 13)\n"
         "  --modem-country=N     the simulated modem's country code (default 0xE2)\n"
         "  --modem-fault=NAME    make the simulated modem misbehave (repeatable):\n" +
         faults +
         "  --trace=FILE          write every frame on the line to FILE\n"
         "  --summary=FILE        write a JSON record of the run to FILE when it ends\n"
         "  --raw-output          standard output as the program writes it (code page\n"
         "                        437, backspaces) rather than as a log of UTF-8 lines\n"
         "  --loader-hex=FILE     send the loader image of the Intel HEX file FILE\n"
         "  --modem-hex=FILE      send the modem code image of the Intel HEX file FILE\n"
         "                        (either or both; the other image is the build's own)\n"
         "  --show-firmware       describe the images a run would send, and exit\n"
         "  --test-firmware       let the built-in test firmware go down a serial device\n"
         "  --dump-image=loader|modem  write an image as Intel HEX and exit\n"
         "  --help                show this text\n"
         "  --version             show the version\n"
         "\n"
         "Keys typed at the terminal reach the program as keys; with standard input\n"
         "not a terminal, each byte of it is one key (printf y | kpz answers the\n"
         "prompt). While the download runs the keyboard is locked; Ctrl-C three times\n"
         "within two seconds stops the run.\n"
         "\n"
         "The screen is the terminal, also when standard output is redirected; a\n"
         "standard output that is not a terminal gets a log: UTF-8 lines, each written\n"
         "when complete, the progress bar as progress lines. NO_COLOR turns colours\n"
         "off; TERM=dumb gives the terminal the log too.\n"
         "\n"
         "Exit status: the program's final status, 0 when the modem's verdict on the\n"
         "whole modem code was success:\n"
         "  0       success (a 20 anywhere but as that verdict is no success: 32)\n"
         "  1       the prompt answered N        3   /? or the credits switch\n"
         "  4-12    a bad switch                 13  the modem stopped responding\n"
         "  15 16 18  handshake failed, platform or country not accepted\n"
         "  24-29   the modem's own error        30  the embedded image is corrupted\n"
         "  31      the modem sent a zero byte as a report or verdict\n"
         "  32      the modem sent a 0 or a 20 out of place: in the middle of an image,\n"
         "          or a 20 as the second erase report\n"
         "  other   the byte the modem sent in place of a report or verdict, or in the\n"
         "          middle of an image (any byte there but 0 and 20)\n"
         "The machine's own, always with the reason on standard error:\n"
         "  64      a bad machine option, or a fault that can never act, or the built-in\n"
         "          test firmware on a serial device without --test-firmware\n"
         "  65      an Intel HEX file that the modem cannot take (FILE:LINE: why)\n"
         "  66      input ended while a key was awaited (nothing is downloaded), an Intel\n"
         "          HEX file is missing or unreadable, or the serial device is missing,\n"
         "          not a terminal or a pty's master side\n"
         "  70      the program waits where no interrupt can reach it, or an internal error\n"
         "  73      the trace file or the summary cannot be created\n"
         "  74      an I/O error: the trace or the summary cannot be written, the device is\n"
         "          busy or fails\n"
         "  77      no permission for the serial device\n"
         "  128+N   signal N stopped the run (130 also for Ctrl-C that DOS acted on, and\n"
         "          for Ctrl-C three times at the locked keyboard)\n"
         "A modem byte equal to one of the machine's codes exits with that number too;\n"
         "the line on standard error then says that the exit code is the modem's byte.\n";
}

}  // namespace kpz::host
