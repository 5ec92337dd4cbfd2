// The images in the store as whole record streams, copied out of imageMemory:
// the loader block, and the six modem code chunks joined in table order. For
// the host side and the tests; the program itself sends the blocks where they
// lie. Before the host fills the store they are the images the build carries.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_store.h"

namespace kpz {

// Where the images the build carries come from: the Intel HEX file embedded at
// build time, or empty for the built-in test firmware.
extern const char* const embeddedLoaderFile;
extern const char* const embeddedModemCodeFile;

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
