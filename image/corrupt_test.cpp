// Linked with the damaged variant of the image data that kpz-corrupt carries:
// one modem code byte changed, the expected CRC left as it was.
#include <gtest/gtest.h>

#include "image/image_store.h"
#include "image/test_streams.h"

namespace kpz {
namespace {

std::size_t differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    count += a[i] != b[i] ? 1u : 0u;
  }
  return count;
}

TEST(CorruptImage, OneChangedModemCodeByteFailsTheCheck) {
  EXPECT_EQ(differences(testing::modemCodeStream(), testing::generatedStream("modem.bin")), 1u);
  EXPECT_EQ(differences(testing::loaderStream(), testing::generatedStream("loader.bin")), 0u);
  imageCrcState = {};
  EXPECT_NE(modemCodeCrc(), expectedModemCodeCrc);
  imageCrcState = {};
}

}  // namespace
}  // namespace kpz
