#include "modem/flash.h"

#include <algorithm>

namespace kpz::modem {

void Flash::erase() {
  for (std::size_t block = 0; block < written_.size(); ++block) {
    if (written_.test(block)) {
      const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize);
      std::fill(first, first + kBlockSize, kErasedByte);
    }
  }
  written_.reset();
}

bool Flash::program(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t value : bytes) {
    if (address >= kFlashSize) {
      return false;
    }
    written_.set(address / kBlockSize);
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
  std::size_t count = 0;
  for (std::size_t block = 0; block < written_.size(); ++block) {
    if (written_.test(block)) {
      const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize);
      count += static_cast<std::size_t>(std::count_if(
          first, first + kBlockSize, [](std::uint8_t c) { return c != kErasedByte; }));
    }
  }
  return count;
}

}  // namespace kpz::modem
