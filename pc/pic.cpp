#include "pc/pic.h"

#include "hardware/pic_registers.h"

namespace kpz::pc {

std::uint8_t Pic::read(std::uint16_t port) const {
  if (port == pic::kMaskPort) {
    return imr_;
  }
  return readIsr_ ? isr_ : irr_;
}

void Pic::writeCommand(std::uint16_t port, std::uint8_t value) {
  if (port == pic::kMaskPort) {
    imr_ = value;
  } else if ((value & pic::kIcw1) != 0) {
    // Reprogramming the controller is not modelled; the BIOS's setup stays.
  } else if ((value & pic::kOcw3) != 0) {
    if ((value & pic::kOcw3ReadMask) == pic::kOcw3ReadIrr) {
      readIsr_ = false;
    } else if ((value & pic::kOcw3ReadMask) == pic::kOcw3ReadIsr) {
      readIsr_ = true;
    }
  } else if ((value & pic::kEoiMask) == pic::kNonSpecificEoi) {
    // Ends the highest-priority level in service.
    endHighestLevel();
  } else if ((value & pic::kEoiMask) == pic::kSpecificEoi) {
    isr_ &= static_cast<std::uint8_t>(~(1u << (value & 0x07)));
  }
}

}  // namespace kpz::pc
