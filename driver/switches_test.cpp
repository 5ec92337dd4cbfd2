#include "driver/switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_environment.h"
#include "settings/link_settings.h"

namespace kpz {
namespace {

struct Expected {
  std::uint8_t comPort = 2;
  std::uint16_t basePort = 0x2F8;
  std::uint8_t irq = 3;
  std::uint8_t divisor = 2;
  std::int16_t rateHundreds = 576;
  std::uint16_t displayOn = 1;
  std::uint16_t skipPrompt = 0;
};

struct SwitchCase {
  std::vector<std::string> arguments;  // parsed in order, stopping at the first status other than 2
  StatusCode status;                   // of the last argument parsed
  Expected settings;
};

// Applies the arguments as the main sequence does.
StatusCode parseAll(const std::vector<std::string>& arguments) {
  StatusCode result = status::kGoOn;
  for (const std::string& argument : arguments) {
    result = parseSwitch(argument.c_str());
    if (result != status::kGoOn) {
      break;
    }
  }
  return result;
}

TEST(ParseSwitch, AppliesEachSwitchOrReportsItsError) {
  const SwitchCase cases[] = {
      // Not a switch, or no known letter.
      {{"C=1"}, 4, {}},
      {{"-C=1"}, 4, {}},
      {{"/"}, 4, {}},
      {{"/X"}, 4, {}},
      {{""}, 4, {}},
      {{"/\xC3"}, 4, {}},
      // /A: base address.
      {{"/A=3f8"}, 2, {.comPort = 5, .basePort = 0x3F8}},
      {{"/a=2E8"}, 2, {.comPort = 5, .basePort = 0x2E8}},
      {{"/A=80"}, 2, {.comPort = 5, .basePort = 0x80}},
      {{"/A="}, 2, {.comPort = 5}},
      {{"/A=FFFF"}, 2, {.comPort = 5, .basePort = 0xFFFF}},
      {{"/A=0003F8"}, 2, {.comPort = 5, .basePort = 0x3F8}},  // leading zeros fit
      {{"/A=0x3F8"}, 5, {.comPort = 5, .basePort = 0x3F8}},
      {{"/A=3F8G"}, 5, {.comPort = 5, .basePort = 0x3F8}},
      {{"/A=3\xE9"}, 5, {.comPort = 5, .basePort = 0x3}},
      {{"/A=G"}, 5, {.comPort = 5}},
      // More than 16 bits: refused, the base left as it was.
      {{"/A=10000"}, 5, {.comPort = 5}},
      {{"/A=3F8000"}, 5, {.comPort = 5}},
      {{"/A=FFFFFFFFFFFF"}, 5, {.comPort = 5}},
      {{"/A3F8"}, 6, {}},
      {{"/A"}, 6, {}},
      // /B: bit rate, only the first two characters counting.
      {{"/B=9600"}, 2, {.divisor = 12, .rateHundreds = 96}},
      {{"/b=19200"}, 2, {.divisor = 6, .rateHundreds = 192}},
      {{"/B=38"}, 2, {.divisor = 3, .rateHundreds = 384}},
      {{"/B=57600"}, 2, {}},
      {{"/B=115200"}, 2, {.divisor = 1, .rateHundreds = 1152}},
      {{"/B=96k"}, 2, {.divisor = 12, .rateHundreds = 96}},
      {{"/B=1"}, 7, {}},
      {{"/B=5"}, 7, {}},
      {{"/B=14400"}, 7, {}},
      {{"/B="}, 7, {}},
      {{"/B57600"}, 8, {}},
      {{"/B"}, 8, {}},
      // /C: COM port, only the first character counting.
      {{"/C=1"}, 2, {.comPort = 1, .basePort = 0x3F8, .irq = 4}},
      {{"/c=3"}, 2, {.comPort = 3, .basePort = 0x3E8, .irq = 4}},
      {{"/C=4"}, 2, {.comPort = 4, .basePort = 0x2E8, .irq = 3}},
      {{"/C=12"}, 2, {.comPort = 1, .basePort = 0x3F8, .irq = 4}},
      {{"/C=5"}, 9, {}},
      {{"/C=0"}, 9, {}},
      {{"/C="}, 9, {}},
      {{"/C"}, 10, {}},
      {{"/C1"}, 10, {}},
      // /I: IRQ; the port becomes custom even when the switch is refused.
      {{"/I=2"}, 2, {.comPort = 5, .irq = 2}},
      {{"/i=7"}, 2, {.comPort = 5, .irq = 7}},
      {{"/I=5x"}, 2, {.comPort = 5, .irq = 5}},
      {{"/I=6"}, 11, {.comPort = 5}},
      {{"/I=1"}, 11, {.comPort = 5}},
      {{"/I="}, 11, {.comPort = 5}},
      {{"/I"}, 12, {.comPort = 5}},
      // /P and /Q look no further than the letter.
      {{"/P"}, 2, {.skipPrompt = 1}},
      {{"/q"}, 2, {.displayOn = 0}},
      {{"/Qxyz"}, 2, {.displayOn = 0}},
      // /M: the credits word, or nothing at all.
      {{"/Mxy"}, 3, {}},
      {{"/M"}, 3, {}},
      {{"/MR"}, 3, {}},
      // Later switches overwrite earlier ones.
      {{"/C=3", "/I=2"}, 2, {.comPort = 5, .basePort = 0x3E8, .irq = 2}},
      {{"/I=2", "/C=3"}, 2, {.comPort = 3, .basePort = 0x3E8, .irq = 4}},
      {{"/A=3F8", "/C=2"}, 2, {}},
      {{"/C=1", "/A=2F0"}, 2, {.comPort = 5, .basePort = 0x2F0, .irq = 4}},
      {{"/C=4", "/B=19"}, 2, {.comPort = 4, .basePort = 0x2E8, .divisor = 6, .rateHundreds = 192}},
      // Parsing stops at the first error; what came after has no effect.
      {{"/X", "/C=1"}, 4, {}},
      {{"/C=1", "/B=1", "/Q"}, 7, {.comPort = 1, .basePort = 0x3F8, .irq = 4}},
  };
  for (const SwitchCase& c : cases) {
    std::string trace;
    for (const std::string& argument : c.arguments) {
      trace += argument + " ";
    }
    SCOPED_TRACE(trace);
    testing::DriverTest test;
    EXPECT_EQ(parseAll(c.arguments), c.status);
    EXPECT_EQ(linkSettings.comPort, c.settings.comPort);
    EXPECT_EQ(linkSettings.basePort, c.settings.basePort);
    EXPECT_EQ(linkSettings.irq, c.settings.irq);
    EXPECT_EQ(linkSettings.divisor, c.settings.divisor);
    EXPECT_EQ(linkSettings.rateHundreds, c.settings.rateHundreds);
    EXPECT_EQ(linkSettings.displayOn, c.settings.displayOn);
    EXPECT_EQ(linkSettings.skipPrompt, c.settings.skipPrompt);
    EXPECT_EQ(test.output(), "") << "switches print nothing of their own";
  }
}

constexpr const char* kUsageText =
    "Usage :\n"
    "\n"
    " kpz [/c=n] [/i=n] [/a=n] [/b=n] [/?]\n"
    "      /c=n : Com Port where n = 1,2,3,4\n"
    "      /i=n : IRQ Number where n = 2,3,4,5,7\n"
    "      /a=n : Port Base Addr where n = Hex Address of Port\n"
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200\n"
    "      /q   : Quiet switch for use with batch files\n"
    "      /?   : This message\n"
    "\n"
    "EXAMPLES   : The command to set KPZ to com port 1 with a bit rate of 19200 :\n"
    "                  kpz /c=1 /b=19200 <cr>\n"
    "\n"
    "             The command to set a custom port at com port 3 address but an\n"
    "             IRQ at 2 :\n"
    "                  kpz /c=3 /i=2 <cr>\n"
    "\n";

TEST(ParseSwitch, HelpPrintsTheUsageTextWhateverFollows) {
  for (const char* argument : {"/?", "/?xyz"}) {
    testing::DriverTest test;
    EXPECT_EQ(parseSwitch(argument), status::kOk);
    EXPECT_EQ(test.output(), kUsageText);
  }
}

}  // namespace
}  // namespace kpz
