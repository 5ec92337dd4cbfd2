#include "modem/flash.h"

#include <algorithm>

namespace kpz::modem {

void Flash::erase() {
  std::fill(cells_.begin(), cells_.end(), kErasedByte);
}

bool Flash::program(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t value : bytes) {
    if (address >= kFlashSize) {
      return false;
    }
    std::uint8_t& cell = cells_[address];
    const bool verified = programVerifies(cell, value);
    cell = programmedCell(cell, value);
    if (!verified) {
      return false;
    }
    ++address;
  }
  return true;
}

std::size_t Flash::programmedCells() const {
  return static_cast<std::size_t>(
      std::count_if(cells_.begin(), cells_.end(), [](std::uint8_t c) { return c != kErasedByte; }));
}

}  // namespace kpz::modem
