// PcPlatform on the simulated PC: every operation acts on the current machine.

#include "platform/pc_platform.h"

#include "pc/machine.h"

namespace kpz {

using pc::Machine;

std::uint8_t PcPlatform::readPort(std::uint16_t port) {
  return Machine::readCurrentPort(port);
}

// The machine's short way is inlined here, where the program's accesses come.
[[gnu::flatten]] void PcPlatform::writePort(std::uint16_t port, std::uint8_t value) {
  Machine::writeCurrentPort(port, value);
}

FarAddress PcPlatform::getVector(std::uint8_t number) {
  return Machine::current().getVector(number);
}

void PcPlatform::setVector(std::uint8_t number, FarAddress handler) {
  Machine::current().setVector(number, handler);
}

void PcPlatform::disableInterrupts() {
  Machine::current().disableInterrupts();
}

void PcPlatform::enableInterrupts() {
  Machine::current().enableInterrupts();
}

InterruptState PcPlatform::saveInterruptState() {
  return Machine::current().saveInterruptState();
}

void PcPlatform::restoreInterruptState(InterruptState state) {
  Machine::current().restoreInterruptState(state);
}

void PcPlatform::callPreviousHandler(FarAddress handler) {
  Machine::current().callPreviousHandler(handler);
}

void PcPlatform::idle() {
  Machine::current().idle();
}

}  // namespace kpz
