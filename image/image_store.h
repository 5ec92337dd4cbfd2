// The two firmware images the program sends, as record streams held as raw
// bytes, and the CRC-16 that checks the modem code image before anything is sent.
//
// The store is static storage sized for the largest images it can hold: six
// modem code chunks and the loader block, each of at most 65,535 bytes on
// paragraphs of its own. As built it holds the images the build carries; the
// host may fill it with others before the program starts, as a loader places
// a program's data in memory. The program only reads it.
//
// All image blocks lie in imageMemory, each on a 16-byte boundary, in stream
// order: the six modem code chunks, then the loader. A block's "paragraph
// address" is its offset in imageMemory divided by 16, as a segment would be.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kpz {

inline constexpr int kModemCodeChunkCount = 6;
inline constexpr std::size_t kImageBlockParagraphs = 4096;  // of 16 bytes: 65,535 bytes and padding
inline constexpr std::size_t kImageMemoryBytes =
    16 * kImageBlockParagraphs * (kModemCodeChunkCount + 1);

struct ImageChunk {
  std::uint16_t base;    // paragraph of the chunk's block in imageMemory
  std::uint16_t length;  // bytes, 1 to 65,535
};

// Two parallel arrays of six words: first the bases, then the lengths.
struct ImageChunkTable {
  std::uint16_t base[kModemCodeChunkCount];
  std::uint16_t length[kModemCodeChunkCount];
};

struct ImageStore {
  alignas(16) std::uint8_t memory[kImageMemoryBytes];
  ImageChunkTable modemCodeChunks;
  std::uint16_t loaderBase;            // paragraph of the loader block
  std::uint16_t loaderLength;          // bytes
  std::uint16_t expectedModemCodeCrc;  // CRC-16/MCRF4XX of the modem code image
  std::uint16_t progressStep;          // modem code bytes per progress block
};

extern ImageStore imageStore;

// The program's names for the store's parts, read only.
inline const std::uint8_t* const imageMemory = imageStore.memory;
inline const ImageChunkTable& modemCodeChunks = imageStore.modemCodeChunks;
inline const std::uint16_t& loaderBase = imageStore.loaderBase;
inline const std::uint16_t& loaderLength = imageStore.loaderLength;
inline const std::uint16_t& expectedModemCodeCrc = imageStore.expectedModemCodeCrc;
inline const std::uint16_t& progressStep = imageStore.progressStep;

// The first byte of the block at a paragraph address.
inline const std::uint8_t* paragraphBytes(std::uint16_t paragraph) {
  return imageMemory + 16u * paragraph;
}

struct ImageCrcState {
  std::uint16_t imageCrc = 0xFFFF;
};

extern ImageCrcState imageCrcState;

void crcAddByte(std::uint8_t value);
std::uint16_t modemCodeCrc();

}  // namespace kpz
