// Linked with a variant of the image data whose loader has one byte changed:
// the check covers the modem code only, so it still passes.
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

TEST(LoaderDamagedImage, AChangedLoaderBytePassesTheCheck) {
  EXPECT_EQ(differences(testing::loaderStream(), testing::generatedStream("loader.bin")), 1u);
  EXPECT_EQ(differences(testing::modemCodeStream(), testing::generatedStream("modem.bin")), 0u);
  imageCrcState = {};
  EXPECT_EQ(modemCodeCrc(), expectedModemCodeCrc);
  imageCrcState = {};
}

}  // namespace
}  // namespace kpz
