#include "serial/interrupt_hooks.h"

#include "serial/uart_registers.h"

namespace kpz {

InterruptHooks interruptHooks;

void lockKeyboard() {
  const InterruptState state = PcPlatform::saveInterruptState();
  PcPlatform::disableInterrupts();
  const FarAddress previous = PcPlatform::getVector(kbc::kKeyboardVector);
  PcPlatform::setVector(kbc::kKeyboardVector, &keyboardHandler);
  interruptHooks.savedKeyboardVector = previous;
  PcPlatform::restoreInterruptState(state);
}

void unlockKeyboard() {
  const InterruptState state = PcPlatform::saveInterruptState();
  PcPlatform::disableInterrupts();
  PcPlatform::setVector(kbc::kKeyboardVector, interruptHooks.savedKeyboardVector);
  PcPlatform::restoreInterruptState(state);
}

// Swallows every keystroke: the scan code is read and dropped, never passed on.
void keyboardHandler() {
  if ((PcPlatform::readPort(kbc::kStatusPort) & kbc::kStatusOutputFull) != 0) {
    PcPlatform::readPort(kbc::kDataPort);
  }
  PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
}

}  // namespace kpz
