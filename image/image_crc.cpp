#include "image/image_store.h"

namespace kpz {

ImageCrcState imageCrcState;

// One byte of CRC-16/MCRF4XX without a table. With t the byte XOR the low
// byte of the CRC, and u = t XOR (t << 4) kept to 8 bits, the eight
// bit-serial steps of the reflected polynomial 0x8408 come to
// (crc >> 8) ^ (u << 8) ^ (u << 3) ^ (u >> 4). Holding t and u in bytes does
// the masking to 8 bits, and lets the compiler keep the chain short.
void crcAddByte(std::uint8_t value) {
  const std::uint16_t crc = imageCrcState.imageCrc;
  const auto t = static_cast<std::uint8_t>(value ^ crc);
  const auto u = static_cast<std::uint8_t>(t ^ (t << 4));
  imageCrcState.imageCrc = static_cast<std::uint16_t>((crc >> 8) ^ (u << 8) ^ (u << 3) ^ (u >> 4));
}

// The whole modem code image, chunk after chunk, from the CRC's current value:
// it is 0xFFFF at program start and the walk runs once per run.
std::uint16_t modemCodeCrc() {
  for (int entry = 0; entry < kModemCodeChunkCount; ++entry) {
    const std::uint8_t* block = paragraphBytes(modemCodeChunks.base[entry]);
    std::uint16_t left = modemCodeChunks.length[entry];
    std::uint16_t offset = 0;
    while (left != 0) {
      crcAddByte(block[offset]);
      ++offset;
      --left;
    }
  }
  return imageCrcState.imageCrc;
}

}  // namespace kpz
