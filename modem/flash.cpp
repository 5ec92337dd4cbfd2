/*
 * Keeps the cells in step with a bitmap of written 4096-byte blocks: program marks blocks before
 * it changes cells, and erase and the count visit only marked ones.
 */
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
  // The bytes that fall within the flash; their blocks are marked at once (a
  // block marked but left erased costs an erase or a count a little, nothing more).
  const std::size_t room = address < kFlashSize ? kFlashSize - address : 0;
  const std::size_t count = std::min(bytes.size(), room);
  // Empty input succeeds at any address. Returning here also keeps address + count - 1 below from
  // wrapping at address 0.
  if (count == 0) {
    return bytes.empty();
  }
  // Both ends of the range count: 2 bytes at 4095 mark blocks 0 and 1.
  for (std::size_t block = address / kBlockSize; block <= (address + count - 1) / kBlockSize;
       ++block) {
    written_.set(block);
  }
  std::uint8_t* cell = cells_.data() + address;
  if (allVerify(cell, bytes.data(), count)) [[likely]] {
    programAll(cell, bytes.data(), count);
    return count == bytes.size();
  }
  // Reached only when a byte in range fails its verify. The failing cell still takes the AND
  // before the return, so F0 over 0F leaves 00, and the cells after it stay untouched.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t value = bytes[i];
    const bool verified = programVerifies(cell[i], value);
    cell[i] = programmedCell(cell[i], value);
    if (!verified) {
      return false;
    }
  }
  return count == bytes.size();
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
