/*
 * Diverts the keyboard interrupt to a handler that discards input, and later puts back the vector
 * that lockKeyboard saved in interruptHooks.
 */
#include "serial/interrupt_hooks.h"

#include "hardware/interrupt_vectors.h"
#include "hardware/keyboard_registers.h"
#include "hardware/pic_registers.h"

namespace kpz {

InterruptHooks interruptHooks;

// Calls must not nest: a second lock would save keyboardHandler itself as the vector to restore.
void lockKeyboard() {
  const InterruptState state = PcPlatform::saveInterruptState();
  PcPlatform::disableInterrupts();
  const FarAddress previous = PcPlatform::getVector(vector::kKeyboard);
  PcPlatform::setVector(vector::kKeyboard, &keyboardHandler);
  interruptHooks.savedKeyboardVector = previous;
  PcPlatform::restoreInterruptState(state);
}

void unlockKeyboard() {
  const InterruptState state = PcPlatform::saveInterruptState();
  PcPlatform::disableInterrupts();
  PcPlatform::setVector(vector::kKeyboard, interruptHooks.savedKeyboardVector);
  PcPlatform::restoreInterruptState(state);
}

// Swallows every keystroke: the scan code is read and dropped, never passed on.
void keyboardHandler() {
  if ((PcPlatform::readPort(kbc::kStatusPort) & kbc::kStatusOutputFull) != 0) {
    PcPlatform::readPort(kbc::kDataPort);
  }
  // Sent even when no byte was waiting, since without it the PIC would keep IRQ 1 in service.
  PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
}

}  // namespace kpz
