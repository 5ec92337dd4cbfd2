// Test helpers: the embedded images as whole streams, and the files the
// generator wrote beside the sources it emitted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/embedded_streams.h"
#include "image/image_store.h"

namespace kpz::testing {

using kpz::loaderStream;
using kpz::modemCodeStream;

#ifdef KPZ_IMAGE_GEN_DIR
// loader.bin or modem.bin: the sound streams, whatever variant is linked.
inline std::vector<std::uint8_t> generatedStream(const std::string& name) {
  std::ifstream file(std::string(KPZ_IMAGE_GEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  const std::string text = bytes.str();
  return {text.begin(), text.end()};
}
#endif

// How many bytes of two streams differ; the sizes must match.
inline std::size_t differences(const std::vector<std::uint8_t>& a,
                               const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    count += a[i] != b[i] ? 1u : 0u;
  }
  return count;
}

}  // namespace kpz::testing
