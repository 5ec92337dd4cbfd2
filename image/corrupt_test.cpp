// Linked with the damaged variant of the image data that kpz-corrupt carries:
// one modem code byte changed, the expected CRC left as it was.
#include <gtest/gtest.h>

#include "image/image_store.h"
#include "image/test_streams.h"

namespace kpz {
namespace {

TEST(CorruptImage, OneChangedModemCodeByteFailsTheCheck) {
  EXPECT_EQ(testing::differences(testing::modemCodeStream(), testing::generatedStream("modem.bin")),
            1u);
  EXPECT_EQ(testing::differences(testing::loaderStream(), testing::generatedStream("loader.bin")),
            0u);
  imageCrcState = {};
  EXPECT_NE(modemCodeCrc(), expectedModemCodeCrc);
  imageCrcState = {};
}

}  // namespace
}  // namespace kpz
