/*
 * Turns a status code into the text the user sees. The code less one picks a row of the table, and
 * the row's kind decides whether its text goes out as a whole line or as a format that takes the
 * code. Codes outside the table and rows without a text share one default message.
 */
#include "driver/messages.h"

#include "driver/dos.h"
#include "driver/switches.h"

namespace kpz {

// A row's position is its meaning: code 25 reads messageTable[24], so a row added or removed in
// the middle would shift every later message to another code. A kFormat text brings its own line
// end and takes the code as its single argument; a kLine text has neither.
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
  // The range is tested before the index is formed; a code outside it leaves entry null.
  if (code >= 1 && code <= kMessageCount) {
    entry = &messageTable[code - 1];
  }
  // Codes 2, 17 and 19 have rows with no text and take the default as well.
  if (entry == nullptr || entry->kind == MessageKind::kNone) {
    Stdio::putLine(kDefaultMessage);
    return;
  }
  if (entry->kind == MessageKind::kFormat) {
    // The %02d pads to two digits, so code 4 shows as ERROR(04).
    Stdio::print(entry->text, static_cast<int>(code));
    return;
  }
  Stdio::putLine(entry->text);
  // Answering N to the settings prompt yields this code, so the usage text follows the refusal.
  if (code == status::kAborted) {
    printUsage();
  }
}

}  // namespace kpz
