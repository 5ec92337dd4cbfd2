/*
 * Parses one command-line argument at a time and writes what it asks for into the shared
 * linkSettings. parseSwitch picks a handler by the letter after the slash, and the handler checks
 * for "=" and then the value. Since each switch overwrites fields that others may have set, the
 * order of the arguments matters: /C sets port, IRQ and base together, while /A and /I mark the
 * port as custom. A handler may have changed settings even when it returns an error.
 */
#include "driver/switches.h"

#include <cstdint>
#include <cstring>

#include "driver/credits.h"
#include "hardware/com_ports.h"
#include "platform/dos.h"
#include "settings/link_settings.h"
#include "status/messages.h"

namespace kpz {

namespace {

struct BitRateEntry {
  const char* prefix;  // the first two characters of the rate
  std::int16_t rateHundreds;
  // The rate is 115200 divided by this: 12 gives 9600 and 2 gives 57600.
  std::uint8_t divisor;
};

// The two-character prefixes must stay distinct, as they are all that is compared.
constexpr BitRateEntry kBitRates[] = {
    {"96", 96, 12}, {"19", 192, 6}, {"38", 384, 3}, {"57", 576, 2}, {"11", 1152, 1},
};

constexpr char kIrqValues[] = {'2', '3', '4', '5', '7'};

constexpr std::uint32_t kLargestBasePort = 0xFFFF;

// ASCII only: bytes outside it are neither letters nor digits here.
char foldUpper(char character) {
  return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A')
                                              : character;
}

// Returns -1 for a character that is no hex digit, the terminator included, so loops over digits
// stop at the string's end.
int hexDigitValue(char character) {
  if (character >= '0' && character <= '9') {
    return character - '0';
  }
  const char upper = foldUpper(character);
  if (upper >= 'A' && upper <= 'F') {
    return upper - 'A' + 10;
  }
  return -1;
}

bool isScanSpace(char character) {
  return character == ' ' || (character >= '\t' && character <= '\r');
}

// Reads the value as a formatted scan's hexadecimal conversion does: blanks,
// an optional sign and "0x", then the leading hex digits. A value that needs
// more than 16 bits leaves basePort unchanged, since cutting it down would
// name some other port; the result then becomes 5.
StatusCode scanBasePort(const char* value, StatusCode result) {
  const char* cursor = value;
  while (isScanSpace(*cursor)) {
    ++cursor;
  }
  bool negative = false;
  if (*cursor == '+' || *cursor == '-') {
    negative = *cursor == '-';
    ++cursor;
  }
  // The prefix is skipped only if a hex digit follows it; in "0xG" the leading 0 is itself the
  // number.
  if (cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X') && hexDigitValue(cursor[2]) >= 0) {
    cursor += 2;
  }
  if (hexDigitValue(*cursor) < 0) {
    return result;  // nothing converted
  }
  std::uint32_t number = 0;
  bool fits = true;
  for (; hexDigitValue(*cursor) >= 0; ++cursor) {
    // "3F8" builds up as 3, 63, 1016, which is 0x3F8.
    number = number * 16 + static_cast<std::uint32_t>(hexDigitValue(*cursor));
    if (number > kLargestBasePort) {
      fits = false;
      // Held at 0x10000, the next step gives at most 0x10000F, so a value of any length stays
      // within 32 bits.
      number = kLargestBasePort + 1;  // keeps the loop from overflowing
    }
  }
  // A minus sign is let through only before zero.
  if (!fits || (negative && number != 0)) {
    return status::kNonHexNumber;
  }
  // Stored even if the caller passed in an error: "3F8G" sets 0x3F8 and still returns 5.
  linkSettings.basePort = static_cast<std::uint16_t>(number);
  return result;
}

}  // namespace

StatusCode parseSwitch(const char* argument) {
  if (argument[0] != '/') {
    return status::kUnknownParameter;
  }
  const char* text = argument + 1;
  // A lone "/" gives the terminator here and falls to the default.
  switch (foldUpper(text[0])) {
    case '?':
      return printUsage();
    case 'A':
      return parseBaseAddress(text);
    case 'B':
      return parseBitRate(text);
    case 'C':
      return parseComPort(text);
    case 'I':
      return parseIrq(text);
    case 'P':
      linkSettings.skipPrompt = 1;
      return status::kGoOn;
    case 'Q':
      linkSettings.displayOn = 0;
      return status::kGoOn;
    case 'M':
      return showCredits(text);
    default:
      return status::kUnknownParameter;
  }
}

StatusCode parseBaseAddress(const char* text) {
  if (text[1] != '=') {
    return status::kSyntaxA;
  }
  const char* value = text + 2;
  StatusCode result = status::kGoOn;
  // The whole value is checked here because the scan below stops quietly at the first character
  // that is no digit.
  for (const char* cursor = value; *cursor != '\0'; ++cursor) {
    if (hexDigitValue(*cursor) < 0) {
      result = status::kNonHexNumber;
      break;
    }
  }
  result = scanBasePort(value, result);
  // Reached even for a bad value, but not when "=" is missing.
  linkSettings.comPort = kCustomComPort;
  return result;
}

StatusCode parseBitRate(const char* text) {
  if (text[1] != '=') {
    return status::kSyntaxB;
  }
  const char* value = text + 2;
  // Room for two characters and the terminator the comparison needs. "9600" gives "96", while "1"
  // stays short and matches no entry.
  char key[3] = {};
  std::size_t length = 0;
  while (length < 2 && value[length] != '\0') {
    key[length] = value[length];
    ++length;
  }
  for (const BitRateEntry& entry : kBitRates) {
    if (std::strcmp(key, entry.prefix) == 0) {
      linkSettings.rateHundreds = entry.rateHundreds;
      linkSettings.divisor = entry.divisor;
      return status::kGoOn;
    }
  }
  return status::kUnsupportedBitRate;
}

StatusCode parseComPort(const char* text) {
  if (text[1] != '=') {
    return status::kSyntaxC;
  }
  // The key is the port's number, '1' to '4'.
  for (std::uint8_t number = 1; number <= com::kPortCount; ++number) {
    // One character is compared, so "12" selects port 1, and an empty value matches none.
    if (text[2] == '0' + number) {
      linkSettings.comPort = number;
      linkSettings.irq = com::kPorts[number - 1].irq;
      linkSettings.basePort = com::kPorts[number - 1].base;
      return status::kGoOn;
    }
  }
  return status::kUnsupportedComPort;
}

StatusCode parseIrq(const char* text) {
  // Set before the checks, so a refused /I also leaves the port custom.
  linkSettings.comPort = kCustomComPort;
  if (text[1] != '=') {
    return status::kSyntaxI;
  }
  for (const char irq : kIrqValues) {
    if (text[2] == irq) {
      linkSettings.irq = static_cast<std::uint8_t>(irq - '0');
      return status::kGoOn;
    }
  }
  return status::kUnsupportedIrq;
}

}  // namespace kpz
