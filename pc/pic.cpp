#include "pc/pic.h"

#include <bit>

#include "hardware/pic_registers.h"

namespace kpz::pc {

namespace {

constexpr std::uint8_t kOcw3 = 0x08;  // bit 3 set, bit 4 clear: OCW3
constexpr std::uint8_t kIcw1 = 0x10;  // bit 4 set: start of initialisation
constexpr std::uint8_t kOcw3ReadMask = 0x03;
constexpr std::uint8_t kOcw3ReadIrr = 0x02;
constexpr std::uint8_t kOcw3ReadIsr = 0x03;
constexpr std::uint8_t kEoiMask = 0xE0;      // OCW2 command bits
constexpr std::uint8_t kSpecificEoi = 0x60;  // low three bits name the level

}  // namespace

std::uint8_t Pic::read(std::uint16_t port) const {
  if (port == pic::kMaskPort) {
    return imr_;
  }
  return readIsr_ ? isr_ : irr_;
}

void Pic::write(std::uint16_t port, std::uint8_t value) {
  if (port == pic::kMaskPort) {
    imr_ = value;
  } else if ((value & kIcw1) != 0) {
    // Reprogramming the controller is not modelled; the BIOS's setup stays.
  } else if ((value & kOcw3) != 0) {
    if ((value & kOcw3ReadMask) == kOcw3ReadIrr) {
      readIsr_ = false;
    } else if ((value & kOcw3ReadMask) == kOcw3ReadIsr) {
      readIsr_ = true;
    }
  } else if ((value & kEoiMask) == pic::kNonSpecificEoi) {
    // Ends the highest-priority level in service.
    isr_ &= static_cast<std::uint8_t>(~lowestBit(isr_));
  } else if ((value & kEoiMask) == kSpecificEoi) {
    isr_ &= static_cast<std::uint8_t>(~(1u << (value & 0x07)));
  }
  update();
}

std::uint8_t Pic::acknowledge() {
  const std::uint8_t request = lowestBit(static_cast<std::uint8_t>(irr_ & ~imr_));
  irr_ &= static_cast<std::uint8_t>(~request);
  isr_ |= request;
  update();
  return static_cast<std::uint8_t>(std::countr_zero(request));
}

}  // namespace kpz::pc
