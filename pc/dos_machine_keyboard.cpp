// The keyboard of DOS and the console library on the simulated machine: the
// BIOS's key buffer, filled by its keyboard interrupt handler.
#include "pc/dos.h"
#include "pc/machine.h"

namespace kpz::pc {

bool MachineKeyboard::keyAvailable() {
  return Machine::current().keyAvailable();
}
std::uint16_t MachineKeyboard::takeKey() {
  return Machine::current().takeKey();
}
void MachineKeyboard::waitForKey() {
  Machine::current().waitForKey();
}
bool MachineKeyboard::takeBreakRequest() {
  return Machine::current().takeBreakRequest();
}

}  // namespace kpz::pc
