// The byte-at-a-time CRC-16/MCRF4XX against its bit-serial form and the
// catalogue's check value.
#include "firmware/crc16.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kpz::firmware {
namespace {

// Goes through every pair of CRC value and byte, 65536 times 256, so agreement here is proof for
// the step rather than a sample.
TEST(Crc16, TheByteStepIsEightBitSteps) {
  for (unsigned crc = 0; crc <= 0xFFFF; ++crc) {
    for (unsigned byte = 0; byte <= 0xFF; ++byte) {
      const auto value = static_cast<std::uint16_t>(crc);
      const auto b = static_cast<std::uint8_t>(byte);
      // ASSERT ends the test at the first difference instead of reporting millions.
      ASSERT_EQ(crcStepByte(value, b), crcStepBitSerial(value, b)) << crc << " " << byte;
    }
  }
}

TEST(Crc16, GivesTheCataloguesCheckValue) {
  constexpr std::string_view kDigits = "123456789";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(kDigits.data()),
                                            kDigits.size());
  EXPECT_EQ(crcOfBytes(bytes), 0x6F91);
  // With no bytes the loop does not run and the initial value comes back.
  EXPECT_EQ(crcOfBytes({}), 0xFFFF);
}

}  // namespace
}  // namespace kpz::firmware
