/*
 * Prints the link settings, then reads keys until Y or N decides whether the run goes on; the
 * settings themselves are not changed.
 */
#include "driver/settings_screen.h"

#include <cstdint>

#include "platform/dos.h"
#include "settings/link_settings.h"

namespace kpz {

StatusCode confirmSettings() {
  Stdio::print("\n\nCurrent Settings :\n\n");
  if (linkSettings.comPort == kCustomComPort) {
    Stdio::print("  COM Port   : CUSTOM\n");
  } else {
    Stdio::print("  COM Port   :%2d\n", linkSettings.comPort);
  }
  Stdio::print("  IRQ Number :%2d\n", linkSettings.irq);
  Stdio::print("  Base Addr  : 0x%3X\n", linkSettings.basePort);
  // Widened before the product is formed: 1152 hundreds make 115200, which 16 bits cannot hold.
  const std::int32_t bitRate = std::int32_t{linkSettings.rateHundreds} * 100;  // bps
  Stdio::print("  Bit Rate   : %ld bps\n\n", static_cast<long>(bitRate));
  Stdio::print("DOWNLOAD USING THESE SETTINGS? (Y/N) : ");
  for (;;) {
    const int key = Console::readKey();
    // The key stays an int, so an extended key such as 0x1500 matches neither letter.
    const int upper = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    if (upper == 'N' || upper == 'Y') {
      Console::writeChar(static_cast<char>(upper));
      Stdio::putLine("");
      return upper == 'Y' ? status::kLookingForModem : status::kAborted;
    }
  }
}

}  // namespace kpz
