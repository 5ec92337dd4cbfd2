// Linked with a variant of the image data whose loader has one byte changed:
// the check covers the modem code only, so it still passes.
#include <gtest/gtest.h>

#include "image/image_store.h"
#include "image/test_streams.h"

namespace kpz {
namespace {

TEST(LoaderDamagedImage, AChangedLoaderBytePassesTheCheck) {
  EXPECT_EQ(testing::differences(testing::loaderStream(), testing::generatedStream("loader.bin")),
            1u);
  EXPECT_EQ(testing::differences(testing::modemCodeStream(), testing::generatedStream("modem.bin")),
            0u);
  imageCrcState = {};
  EXPECT_EQ(modemCodeCrc(), expectedModemCodeCrc);
  imageCrcState = {};
}

}  // namespace
}  // namespace kpz
