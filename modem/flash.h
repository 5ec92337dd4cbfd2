// The modem's 1 MB flash model: NOR cells that erase to FF and that programming
// can only take from 1 to 0. A program operation that would need a 0 bit to
// become 1 fails its verify, as the real part's does.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kpz::modem {

inline constexpr std::uint32_t kFlashSize = 1u << 20;  // bytes: the whole 20-bit address space
inline constexpr std::uint8_t kErasedByte = 0xFF;

// What a cell holds after programming `value` over `old`, and whether it then
// reads back as `value`.
constexpr std::uint8_t programmedCell(std::uint8_t old, std::uint8_t value) {
  return static_cast<std::uint8_t>(old & value);
}
constexpr bool programVerifies(std::uint8_t old, std::uint8_t value) {
  return programmedCell(old, value) == value;
}

class Flash {
 public:
  Flash() : cells_(kFlashSize, kErasedByte) {}

  void erase();
  // Programs bytes at consecutive addresses from `address`. False when a byte
  // lies beyond the flash or fails its verify; the cells before it stay programmed.
  bool program(std::uint32_t address, std::span<const std::uint8_t> bytes);

  std::uint8_t at(std::uint32_t address) const { return cells_.at(address); }
  std::span<const std::uint8_t> contents() const { return cells_; }
  // Cells that hold anything but FF.
  std::size_t programmedCells() const;

 private:
  // Erasing and counting touch only the blocks that were programmed, so a
  // fresh start costs little when little was written.
  static constexpr std::uint32_t kBlockSize = 4096;  // bytes
  std::vector<std::uint8_t> cells_;
  std::bitset<kFlashSize / kBlockSize> written_;
};

}  // namespace kpz::modem
