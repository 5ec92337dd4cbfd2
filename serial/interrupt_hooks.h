// The vectors taken over for a download and the copies kept to give them back,
// and the keyboard lock that keeps every keystroke away from the BIOS and DOS.
#pragma once

#include <cstdint>

#include "platform/pc_platform.h"

namespace kpz {

struct InterruptHooks {
  FarAddress savedKeyboardVector = nullptr;  // vector 09h
  FarAddress savedTickVector = nullptr;      // vector 1Ch
  FarAddress savedIrqVector = nullptr;       // vector 08h + IRQ
  // The IRQ's mask bit as openPort found it, given back by closePort.
  std::uint8_t savedIrqMasked = 1;
};

extern InterruptHooks interruptHooks;

void lockKeyboard();
void unlockKeyboard();
void keyboardHandler();

}  // namespace kpz
