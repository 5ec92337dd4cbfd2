// The embedded images as whole record streams, copied out of imageMemory: the
// loader block, and the six modem code chunks joined in table order. For the
// host side and the tests; the program itself sends the blocks where they lie.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_store.h"

namespace kpz {

inline std::vector<std::uint8_t> loaderStream() {
  const std::uint8_t* block = paragraphBytes(loaderBase);
  return {block, block + loaderLength};
}

inline std::vector<std::uint8_t> modemCodeStream() {
  std::vector<std::uint8_t> stream;
  for (int entry = 0; entry < kModemCodeChunkCount; ++entry) {
    const std::uint8_t* block = paragraphBytes(modemCodeChunks.base[entry]);
    stream.insert(stream.end(), block, block + modemCodeChunks.length[entry]);
  }
  return stream;
}

}  // namespace kpz
