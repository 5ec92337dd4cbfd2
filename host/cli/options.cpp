/*
 * Turns the kpz command line into a KpzOptions and writes the --help text, both from the one table
 * kEntries. parseKpzOptions hands the arguments to readOptions, which finds an option's entry and
 * calls its apply function or sets its flag; what is no option lands in programArguments. An apply
 * function checks one value and returns the refusal, or stores the value and returns an empty
 * string. The first refusal ends the walk. Only a walk without error goes on to checkCombination,
 * and an error from either leaves with EX_USAGE.
 */
#include "host/cli/options.h"

#include <sysexits.h>

#include <charconv>
#include <string_view>

#include "hardware/com_ports.h"
#include "hardware/keyboard_registers.h"
#include "hardware/pic_registers.h"
#include "host/cli/option_table.h"
#include "modem/faults.h"

namespace kpz::host {

namespace {

// The card takes base to base + 7. This count sets both the highest base that parseCard accepts
// and the range tested for overlap.
constexpr std::uint16_t kUartPorts = 8;  // registers from the base on
// Ports of the machine's own devices, which a card may not overlap.
constexpr std::uint16_t kPicPorts[] = {pic::kCommandPort, pic::kMaskPort};
// Checked in the same way as kPicPorts; a port missing from both lists is not kept clear of the
// card.
constexpr std::uint16_t kKeyboardPorts[] = {kbc::kDataPort, kbc::kStatusPort};
// IRQ 0 is the timer's and 1 the keyboard's; the master 8259A has eight lines.
constexpr unsigned kLowestCardIrq = 2;
// The refusal in parseCard and the help of --card spell out "2 to 7" by hand, so a change to
// either bound has to be made there too.
constexpr unsigned kHighestCardIrq = 7;

// Accepts the text only when from_chars succeeds and uses all of it: "2x" stops at the x and is
// refused. A sign or a leading space is refused as well. A number too large for Number is an
// error, not a wrapped value, so "10000" in base 16 fails for std::uint16_t.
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

// More than two characters are needed, so a bare "0x" keeps its prefix; parseUnsigned then reads
// the 0, stops at the x and refuses it.
bool startsWithHexPrefix(std::string_view text) {
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool overlapsMachinePorts(std::uint16_t base) {
  // Computed as unsigned, so the sum cannot wrap at 16 bits. Base 0x1C gives last 0x23: a base
  // below a device's port can still cover it.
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

// BASE,IRQ: BASE in hex with or without "0x", IRQ in decimal. `error` gets
// what follows the option's name in the refusal.
std::optional<com::Port> parseCard(std::string_view text, std::string& error) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    error = " takes BASE,IRQ";
    return std::nullopt;
  }
  std::string_view baseText = text.substr(0, comma);
  if (startsWithHexPrefix(baseText)) {
    baseText.remove_prefix(2);
  }
  // Both halves are parsed before either is judged, and a bad base is reported ahead of a bad IRQ.
  // A comma at the very end leaves an empty IRQ text, and a second comma stays inside the IRQ
  // text; parseUnsigned refuses both.
  const auto base = parseUnsigned<std::uint16_t>(baseText, 16);
  const auto irq = parseUnsigned<unsigned>(text.substr(comma + 1), 10);
  // 0x10000 - 8 is 0xFFF8, whose last port is 0xFFFF; FFF9 would need port 0x10000. The test for a
  // missing value has to come first, since *base may be read only when there is one.
  if (!base || *base > 0x10000 - kUartPorts) {
    error = ": the base address must be hexadecimal, 0 to FFF8";
    return std::nullopt;
  }
  if (overlapsMachinePorts(*base)) {
    error = ": the card's ports would overlap the interrupt controller or the keyboard";
    return std::nullopt;
  }
  // The IRQ was read as unsigned and is checked before the narrowing below, so 259 is refused here
  // instead of turning into 3.
  if (!irq || *irq < kLowestCardIrq || *irq > kHighestCardIrq) {
    error = ": the IRQ must be a number from 2 to 7";
    return std::nullopt;
  }
  return com::Port{*base, static_cast<std::uint8_t>(*irq)};
}

// Looks up a base and IRQ pair by port number. It writes the same two fields as readCard, so of
// several --com and --card options the last one decides both.
std::string readCom(KpzOptions& options, const OptionValue& value) {
  const auto number = parseUnsigned<unsigned>(value.text, 10);
  // Refusing 0 here matters for the index below, where number - 1 would wrap to a huge value. The
  // refusal names the upper limit 4 as text, apart from kPortCount.
  if (!number || *number < 1 || *number > com::kPortCount) {
    return std::string(value.name) + " takes a COM port number from 1 to 4";
  }
  options.cardBase = com::kPorts[*number - 1].base;
  options.cardIrq = com::kPorts[*number - 1].irq;
  return {};
}

std::string readCard(KpzOptions& options, const OptionValue& value) {
  std::string error;
  // The card is parsed into a local first, so a refused value leaves both the base and the IRQ as
  // they were.
  const auto card = parseCard(value.text, error);
  if (!card) {
    return std::string(value.name) + error;
  }
  options.cardBase = card->base;
  options.cardIrq = card->irq;
  return {};
}

// Compares the whole text, so "016550" or "16550A" is refused. A new model needs a branch here, a
// place in the refusal and one in the entry's value shape.
std::string readUart(KpzOptions& options, const OptionValue& value) {
  if (value.text == "8250") {
    options.uartModel = pc::UartModel::k8250;
  } else if (value.text == "16450") {
    options.uartModel = pc::UartModel::k16450;
  } else if (value.text == "16550") {
    options.uartModel = pc::UartModel::k16550;
  } else {
    return std::string(value.name) + " takes 8250, 16450 or 16550";
  }
  return {};
}

// Shared by --modem-platform and --modem-country, whose table entries pass the field to fill. The
// field is written only after the value has parsed.
std::string readModemByte(std::uint8_t& field, const OptionValue& value) {
  const auto byte = modem::parseByte(value.text);
  if (!byte) {
    return std::string(value.name) + " takes a number from 0 to 255 (decimal, or hex with 0x)";
  }
  field = *byte;
  return {};
}

// Appends instead of replacing, so repeated --modem-fault options add up in the order typed. The
// reason for a refusal comes from parseFault, behind the option's name.
std::string readModemFault(KpzOptions& options, const OptionValue& value) {
  std::string error;
  auto fault = modem::parseFault(value.text, error);
  if (!fault) {
    return std::string(value.name) + ": " + error;
  }
  options.modem.faults.push_back(std::move(*fault));
  return {};
}

std::string readLine(KpzOptions& options, const OptionValue& value) {
  if (value.text.empty()) {
    return std::string(value.name) + " takes modem or the path of a serial device";
  }
  // The word "modem" is stored as an empty path, the mark for the simulated modem, so a later
  // --line=modem undoes an earlier device. A device file of that very name has to be given as
  // ./modem.
  options.linePath = value.text == "modem" ? std::string() : value.text;
  return {};
}

// A path that may not be empty; `takes` says what it is in the refusal.
std::string readPath(std::string& field, const OptionValue& value, std::string_view takes) {
  // An empty text means either "--trace=" or "--trace" as the last argument. It has to be refused,
  // because an empty path in the options means that the feature is off.
  if (value.text.empty()) {
    return std::string(value.name) + " takes " + std::string(takes);
  }
  field = value.text;
  return {};
}

// The accepted word itself is kept, and an empty dumpImage means that no dump was asked for, so an
// empty value must not get through.
std::string readDumpImage(KpzOptions& options, const OptionValue& value) {
  if (value.text != "loader" && value.text != "modem") {
    return std::string(value.name) + " takes loader or modem";
  }
  options.dumpImage = value.text;
  return {};
}

// These phrases complete the sentence "--trace takes ..." in readPath's refusal.
constexpr std::string_view kFile = "the path of a file";
constexpr std::string_view kHexFile = "the path of an Intel HEX file";

using Entry = OptionEntry<KpzOptions>;

// The order here is the order of the help rows. An entry with a value shape must have `apply` and
// one without must have `flag`, because readOptions uses the one or the other without testing for
// null. The lambdas capture nothing, which lets them convert to the plain function pointer; they
// pick the field that a shared reader fills.
constexpr Entry kEntries[] = {
    {.name = "--line",
     .value = "modem|PATH",
     .help = "the far end of the serial line: the simulated modem\n"
             "(default), or a host serial device or pty",
     .apply = readLine},
    {.name = "--com",
     .value = "N",
     .help = "the serial card at COM port N (1 to 4; default 2)",
     .apply = readCom},
    {.name = "--card",
     .value = "BASE,IRQ",
     .help = "the serial card at base BASE (hex) and IRQ (2 to 7)",
     .apply = readCard},
    {.name = "--uart",
     .value = "8250|16450|16550",
     .help = "the card's UART (default 16550)",
     .apply = readUart},
    {.name = "--fast",
     .help = "run on the virtual clock, not in real time",
     .flag = &KpzOptions::fast},
    {.name = "--modem-platform",
     .value = "N",
     .help = "the simulated modem's platform code (default 13)",
     .apply = [](KpzOptions& o,
                 const OptionValue& v) { return readModemByte(o.modem.platform, v); }},
    {.name = "--modem-country",
     .value = "N",
     .help = "the simulated modem's country code (default 0xE2)",
     .apply = [](KpzOptions& o,
                 const OptionValue& v) { return readModemByte(o.modem.country, v); }},
    {.name = "--modem-fault",
     .value = "NAME",
     .help = "make the simulated modem misbehave (repeatable):",
     .apply = readModemFault,
     .listed = modem::faultNames},
    {.name = "--trace",
     .value = "FILE",
     .help = "write every frame on the line to FILE",
     .apply = [](KpzOptions& o, const OptionValue& v) { return readPath(o.tracePath, v, kFile); }},
    {.name = "--summary",
     .value = "FILE",
     .help = "write a JSON record of the run to FILE when it ends",
     .apply = [](KpzOptions& o,
                 const OptionValue& v) { return readPath(o.summaryPath, v, kFile); }},
    {.name = "--raw-output",
     .help = "standard output as the program writes it (code page\n"
             "437, backspaces) rather than as a log of UTF-8 lines",
     .flag = &KpzOptions::rawOutput},
    {.name = "--loader-hex",
     .value = "FILE",
     .help = "send the loader image of the Intel HEX file FILE",
     .apply = [](KpzOptions& o,
                 const OptionValue& v) { return readPath(o.loaderHex, v, kHexFile); }},
    {.name = "--modem-hex",
     .value = "FILE",
     .help = "send the modem code image of the Intel HEX file FILE\n"
             "(either or both; the other image is the build's own)",
     .apply = [](KpzOptions& o,
                 const OptionValue& v) { return readPath(o.modemHex, v, kHexFile); }},
    {.name = "--show-firmware",
     .help = "describe the images a run would send, and exit",
     .flag = &KpzOptions::showFirmware},
    {.name = "--test-firmware",
     .help = "let the built-in test firmware go down a serial device",
     .flag = &KpzOptions::testFirmware},
    {.name = "--dump-image",
     .value = "loader|modem",
     .help = "write an image as Intel HEX and exit",
     .apply = readDumpImage},
    {.name = "--help", .shortName = "-h", .help = "show this text", .flag = &KpzOptions::help},
    {.name = "--version", .help = "show the version", .flag = &KpzOptions::version},
};

// `name` comes without its value, so "--lines=modem" is reported as "unknown option --lines".
std::string refuse(Refusal refusal, const std::string& /*typed*/, std::string_view name) {
  if (refusal == Refusal::kFlagWithValue) {
    return std::string(name) + " takes no value";
  }
  std::string message = "unknown option ";
  // append takes a string_view directly, which saves building a second string for the name.
  return message.append(name);
}

// Arguments that do not start with "--" are the program's switches, "-h" aside.
constexpr OptionTable<KpzOptions> kTable{kEntries, false, refuse, 24};

// What only the options taken together can tell.
std::string checkCombination(const KpzOptions& options) {
  if (!options.linePath.empty() && options.fast) {
    return "--fast cannot be used with a serial device: a real line runs in real time";
  }
  return {};
}

}  // namespace

// On an error the options read before it stay in the result, so a caller has to look at `error`
// before using them.
KpzOptionsResult parseKpzOptions(const std::vector<std::string>& arguments) {
  KpzOptionsResult result;
  std::string error =
      readOptions(kTable, arguments, result.options, [&](const std::string& argument) {
        result.options.programArguments.push_back(argument);
        return std::string();
      });
  if (error.empty()) {
    // Skipped after a failed walk, so the first error is the one reported.
    error = checkCombination(result.options);
  }
  if (!error.empty()) {
    result.error = std::move(error);
    // Set together with `error`; without one the exit code keeps its default of 0.
    result.exitCode = EX_USAGE;
  }
  return result;
}

// Only the option rows come from the table, by way of optionHelp. The text around them, the exit
// statuses included, is written by hand and has to follow changes in behaviour.
std::string kpzUsage() {
  // Adjacent literals join before + applies, so the whole text is one literal, the option rows and
  // a second literal.
  return "Usage: kpz [MACHINE OPTIONS] [SWITCHES]\n"
         "\n"
         "Downloads firmware into a flash modem on a serial line of a simulated PC: the\n"
         "images kpz carries, or Intel HEX files, checked before anything runs. The\n"
         "built-in images are test firmware, which goes down a serial device only with\n"
         "--test-firmware. Arguments that start with -- are the machine's (--name=VALUE\n"
         "or --name VALUE), and so is -h; every other argument is a switch of the program\n"
         "itself (kpz /? lists them). -- alone ends the machine's options.\n"
         "\n"
         "Machine options:\n" +
         optionHelp(kTable) +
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
