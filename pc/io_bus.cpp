/*
 * Handles the port accesses that the inline read and write do not send to the serial card. The
 * interrupt and keyboard controllers get their own ports; other ports are noted for
 * unansweredPorts() and read as an empty bus.
 */
#include "pc/io_bus.h"

#include <algorithm>

#include "hardware/keyboard_registers.h"
#include "hardware/pic_registers.h"

namespace kpz::pc {

namespace {
constexpr std::uint8_t kNoDevice = 0xFF;  // the floating data bus
}

std::uint8_t IoBus::readSystem(std::uint16_t port) {
  switch (port) {
    case pic::kCommandPort:
    case pic::kMaskPort:
      return pic_.read(port);
    case kbc::kDataPort:
      return keyboard_.readData();
    case kbc::kStatusPort:
      return keyboard_.readStatus();
    default:
      noteUnanswered(port);
      return kNoDevice;
  }
}

void IoBus::writeSystem(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case pic::kCommandPort:
    case pic::kMaskPort:
      pic_.write(port, value);
      return;
    case kbc::kDataPort:
    case kbc::kStatusPort:
      // A device sits here, so the port is not noted as unanswered.
      return;  // keyboard commands are not modelled
    default:
      noteUnanswered(port);  // nothing answers here
      return;
  }
}

void IoBus::noteUnanswered(std::uint16_t port) {
  // The size test comes first, so a full list costs no search. A port polled a thousand times
  // takes one entry.
  if (unanswered_.size() < kKeptPorts &&
      std::find(unanswered_.begin(), unanswered_.end(), port) == unanswered_.end()) {
    unanswered_.push_back(port);
  }
}

}  // namespace kpz::pc
