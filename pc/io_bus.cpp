#include "pc/io_bus.h"

#include "serial/uart_registers.h"

namespace kpz::pc {

namespace {
constexpr std::uint8_t kNoDevice = 0xFF;  // the floating data bus
}

std::uint8_t IoBus::read(std::uint16_t port) {
  switch (port) {
    case pic::kCommandPort:
    case pic::kMaskPort:
      return pic_.read(port);
    case kbc::kDataPort:
      return keyboard_.readData();
    case kbc::kStatusPort:
      return keyboard_.readStatus();
    default:
      break;
  }
  const auto offset = static_cast<std::uint16_t>(port - uartBase_);
  if (offset < kUartPorts) {
    return uart_.read(offset);
  }
  return kNoDevice;
}

void IoBus::write(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case pic::kCommandPort:
    case pic::kMaskPort:
      pic_.write(port, value);
      return;
    case kbc::kDataPort:
    case kbc::kStatusPort:
      return;  // keyboard commands are not modelled
    default:
      break;
  }
  const auto offset = static_cast<std::uint16_t>(port - uartBase_);
  if (offset < kUartPorts) {
    uart_.write(offset, value);
  }
}

}  // namespace kpz::pc
