// kpz-image-gen run as the build runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "firmware/crc16.h"
#include "firmware/hex_file.h"
#include "tests/run_program.h"

namespace kpz::firmware {
namespace {

using kpz::testing::runProgram;
using kpz::testing::ScratchDirectory;

// A file that cannot be opened yields an empty string rather than an error, so callers that
// compare two files must also check that one is not empty.
std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

const char* const kOutputs[] = {"image_data.cpp", "image_data_corrupt.cpp",
                                "image_data_loader_damaged.cpp", "loader.bin", "modem.bin"};

TEST(ImageGenerator, WritesTheSameBuiltInImagesEveryRun) {
  ScratchDirectory first;
  ScratchDirectory second;
  ASSERT_EQ(runProgram(KPZ_IMAGE_GEN, {first.path().string()}).exitCode, 0);
  ASSERT_EQ(runProgram(KPZ_IMAGE_GEN, {second.path().string()}).exitCode, 0);
  for (const char* name : kOutputs) {
    SCOPED_TRACE(name);
    // Without this, two missing outputs would compare as equal and the test would pass.
    EXPECT_FALSE(contents(first.path() / name).empty());
    EXPECT_EQ(contents(first.path() / name), contents(second.path() / name));
#ifdef KPZ_BUILT_IN_IMAGES
    // When the build itself embeds the built-in images, its own output must match a fresh run byte
    // for byte.
    EXPECT_EQ(contents(first.path() / name),
              contents(std::filesystem::path(KPZ_IMAGE_GEN_DIR) / name));
#endif
  }
}

// The two inputs differ in form on purpose of coverage: the loader has LF line ends, the modem
// code CR LF and lower-case data digits.
TEST(ImageGenerator, EmbedsTheUsersIntelHexFiles) {
  ScratchDirectory directory;
  const std::string loader = ":020000021000EC\n:0400000300003800C1\n:00000001FF\n";
  std::string modem = ":020000021000EC\r\n";
  for (unsigned i = 0; i < 200; ++i) {
    // 16 bytes at offset 16 x i: 10 (length), the address, 00 (type), the
    // data 00 to 0F (adding up to 0x78), the checksum.
    const unsigned address = 16 * i;
    // For i = 199 the address is 0x0C70 and the sum 0x10 + 0x0C + 0x70 + 0x78 = 0x104, so the
    // checksum is 0xFC. At i = 135 (address 0x0870) the sum is 0x100, and only the outer mask
    // below makes the checksum 00 instead of a three-digit 100.
    const unsigned sum = 0x10 + (address >> 8) + (address & 0xFF) + 0x78;
    char record[64];
    std::snprintf(record, sizeof record, ":10%04X00000102030405060708090a0b0c0d0e0f%02X\r\n",
                  address, (0x100 - (sum & 0xFF)) & 0xFF);
    modem += record;
  }
  modem += ":0400000300003800C1\r\n:00000001FF\r\n";
  directory.write("loader.hex", loader);
  directory.write("modem.hex", modem);
  // The test does not create this directory; the generator has to.
  const auto out = directory.path() / "out";
  const auto run = runProgram(
      KPZ_IMAGE_GEN, {out.string(), "--loader-hex=" + (directory.path() / "loader.hex").string(),
                      "--modem-hex=" + (directory.path() / "modem.hex").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const std::string modemStream = contents(out / "modem.bin");
  // Each record takes 5 bytes plus its data: 7 for the segment address, 21 for each of the 200
  // Data records, 9 for the start address and 5 for the end record, 4,221 in all.
  EXPECT_EQ(modemStream.size(), 7u + 200 * 21 + 9 + 5);
  EXPECT_EQ(contents(out / "loader.bin").size(), 7u + 9 + 5);
  const std::string source = contents(out / "image_data.cpp");
  // 4,221 bytes in six chunks of 704 and 703; 84 bytes per progress cell.
  EXPECT_NE(source.find("{704, 704, 704, 703, 703, 703}}"), std::string::npos);
  EXPECT_NE(source.find("loaderLength = 21,"), std::string::npos);
  EXPECT_NE(source.find("progressStep = 84,"), std::string::npos);
  // The CRC covers the whole raw stream, record headers and checksums included. The comma in the
  // search string stops a longer number with the same first digits from matching.
  const std::uint16_t crc =
      crcOfBytes({reinterpret_cast<const std::uint8_t*>(modemStream.data()), modemStream.size()});
  EXPECT_NE(source.find("expectedModemCodeCrc = " + std::to_string(crc) + ","), std::string::npos);
}

TEST(ImageGenerator, FailsOnABadFileWithItsNameAndLine) {
  ScratchDirectory directory;
  directory.write("modem.hex", ":020000021000EC\n:020000021000ED\n:00000001FF\n");
  const auto file = (directory.path() / "modem.hex").string();
  const auto run =
      runProgram(KPZ_IMAGE_GEN, {(directory.path() / "out").string(), "--modem-hex=" + file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, file + ":2: bad checksum 0xED, expected 0xEC\n");
  // Both images are loaded before any output is written, so a bad input leaves no source behind
  // for a build to pick up.
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "out" / "image_data.cpp"));
}

}  // namespace
}  // namespace kpz::firmware
