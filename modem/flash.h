// The modem's 1 MB flash model: NOR cells that erase to FF and that programming
// can only take from 1 to 0. A program operation that would need a 0 bit to
// become 1 fails its verify, as the real part's does.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Eight cells or values as one word.
inline std::uint64_t eightAt(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The same for `count` cells at once, eight at a time: whether every value
// verifies over the cell under it, and programming them all.
inline bool allVerify(const std::uint8_t* cells, const std::uint8_t* values, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::uint64_t value = eightAt(values + i);
    if ((eightAt(cells + i) & value) != value) {
      return false;
    }
  }
  for (; i < count; ++i) {
    if (!programVerifies(cells[i], values[i])) {
      return false;
    }
  }
  return true;
}
inline void programAll(std::uint8_t* cells, const std::uint8_t* values, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::uint64_t programmed = eightAt(cells + i) & eightAt(values + i);
    std::memcpy(cells + i, &programmed, sizeof programmed);
  }
  for (; i < count; ++i) {
    cells[i] = programmedCell(cells[i], values[i]);
  }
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
