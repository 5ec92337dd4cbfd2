// The two firmware images built into the program, as record streams held as raw
// bytes, and the CRC-16 that checks the modem code image before anything is sent.
//
// All image blocks lie in imageMemory, each on a 16-byte boundary, in stream
// order: the six modem code chunks, then the loader. A block's "paragraph
// address" is its offset in imageMemory divided by 16, as a segment would be.
#pragma once

#include <cstdint>

namespace kpz {

inline constexpr int kModemCodeChunkCount = 6;

struct ImageChunk {
  std::uint16_t base;    // paragraph of the chunk's block in imageMemory
  std::uint16_t length;  // bytes, 1 to 65,535
};

// Two parallel arrays of six words: first the bases, then the lengths.
struct ImageChunkTable {
  std::uint16_t base[kModemCodeChunkCount];
  std::uint16_t length[kModemCodeChunkCount];
};

extern const ImageChunkTable modemCodeChunks;
extern const std::uint8_t imageMemory[];
extern const std::uint16_t loaderBase;    // paragraph of the loader block
extern const std::uint16_t loaderLength;  // bytes
extern const std::uint16_t expectedModemCodeCrc;
extern const std::uint16_t progressStep;  // modem code bytes per progress block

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
