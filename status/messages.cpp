/*
 * Turns a status code into text on the standard output by way of a table indexed by the code minus
 * one. The entry's kind decides how it is printed: as a line, or as a format that receives the
 * code. Gaps in the numbering and codes outside the table share the default text. The abort code
 * leads on to the usage text, which can also be printed by itself.
 */
#include "status/messages.h"

#include "platform/dos.h"

namespace kpz {

namespace {

// putLine() adds a line break to each string, so one that ends in a line break itself leaves an
// empty line after it.
constexpr const char* kUsage[] = {
    "Usage :\n",
    " kpz [/c=n] [/i=n] [/a=n] [/b=n] [/?]",
    "      /c=n : Com Port where n = 1,2,3,4",
    "      /i=n : IRQ Number where n = 2,3,4,5,7",
    "      /a=n : Port Base Addr where n = Hex Address of Port",
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200",
    "      /q   : Quiet switch for use with batch files",
    "      /?   : This message\n",
    "EXAMPLES   : The command to set KPZ to com port 1 with a bit rate of 19200 :",
    "                  kpz /c=1 /b=19200 <cr>\n",
    "             The command to set a custom port at com port 3 address but an",
    "             IRQ at 2 :",
    "                  kpz /c=3 /i=2 <cr>\n",
};

}  // namespace

// The position is the code: code n sits at index n - 1, so inserting or removing an entry shifts
// all later ones. Codes 2, 17 and 19 have kNone entries that hold their places. A kFormat text
// carries its own line break.
const MessageEntry messageTable[kMessageCount] = {
    {MessageKind::kLine, "Download Aborted by User"},  // 1
    {MessageKind::kNone, nullptr},                     // 2
    {MessageKind::kLine, " OK"},                       // 3
    {MessageKind::kFormat, "  ERROR(%02d) Unknown parameter in command line\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Non Hexidecimal number\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Syntax error in /A\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Unsupported bit rate\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Syntax error in /B\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Unsupported COM port\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Syntax error in /C\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Unsupported IRQ number\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Syntax error in /I\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Modem not responding\n"},
    {MessageKind::kLine, "  Handshake complete"},  // 14
    {MessageKind::kFormat, "  ERROR(%02d) Handshake failed\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Modem platform not compatible with KPZ\n"},
    {MessageKind::kNone, nullptr},  // 17
    {MessageKind::kFormat, "  ERROR(%02d) Modem target country not compatible with KPZ\n"},
    {MessageKind::kNone, nullptr},  // 19
    {MessageKind::kLine, "  Modem reports successful download!"},
    {MessageKind::kLine, "  Erasing *FLASH* memory"},
    {MessageKind::kLine, "  Erasure complete!"},
    {MessageKind::kLine, "  Looking for modem"},  // 23
    {MessageKind::kFormat, "  ERROR(%02d) Modem reports bad line checksum\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Modem reports bad CRC\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Modem reports inter-gap timeout\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Modem reports block erase error\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Modem reports write error\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Modem reports bad programming voltage\n"},
    {MessageKind::kFormat, "  ERROR(%02d) Modem code is corrupted\nProgram terminated\n"},  // 30
};

void printMessage(StatusCode code) {
  const MessageEntry* entry = nullptr;
  // Code 0 would give index -1 and 31 would give index 30, one past the end; both leave entry
  // null.
  if (code >= 1 && code <= kMessageCount) {
    entry = &messageTable[code - 1];
  }
  if (entry == nullptr || entry->kind == MessageKind::kNone) {
    Stdio::putLine(kDefaultMessage);
    return;
  }
  if (entry->kind == MessageKind::kFormat) {
    // The field pads to two digits: code 4 prints as ERROR(04).
    Stdio::print(entry->text, static_cast<int>(code));
    return;
  }
  Stdio::putLine(entry->text);
  // Reached only by kLine entries, so code 1 has to stay one for the usage text to follow.
  if (code == status::kAborted) {
    printUsage();
  }
}

StatusCode printUsage() {
  for (const char* line : kUsage) {
    Stdio::putLine(line);
  }
  return status::kOk;
}

}  // namespace kpz
