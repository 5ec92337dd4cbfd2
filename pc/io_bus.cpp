#include "pc/io_bus.h"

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
      return;  // keyboard commands are not modelled
    default:
      return;  // nothing answers here
  }
}

}  // namespace kpz::pc
