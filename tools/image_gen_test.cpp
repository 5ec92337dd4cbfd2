// kpz-image-gen run as the build runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/run_program.h"
#include "tools/crc16_reference.h"
#include "tools/hex_file.h"

namespace kpz::tools {
namespace {

using kpz::testing::runProgram;
using kpz::testing::ScratchDirectory;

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
    EXPECT_FALSE(contents(first.path() / name).empty());
    EXPECT_EQ(contents(first.path() / name), contents(second.path() / name));
#ifdef KPZ_BUILT_IN_IMAGES
    EXPECT_EQ(contents(first.path() / name),
              contents(std::filesystem::path(KPZ_IMAGE_GEN_DIR) / name));
#endif
  }
}

TEST(ImageGenerator, EmbedsTheUsersIntelHexFiles) {
  ScratchDirectory directory;
  const std::string loader = ":020000021000EC\n:0400000300003800C1\n:00000001FF\n";
  std::string modem = ":020000021000EC\r\n";
  for (int i = 0; i < 200; ++i) {
    modem += ":10000000000102030405060708090a0b0c0d0e0f78\r\n";
  }
  modem += ":00000001FF\r\n";
  directory.write("loader.hex", loader);
  directory.write("modem.hex", modem);
  const auto out = directory.path() / "out";
  const auto run = runProgram(
      KPZ_IMAGE_GEN, {out.string(), "--loader-hex=" + (directory.path() / "loader.hex").string(),
                      "--modem-hex=" + (directory.path() / "modem.hex").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const std::string modemStream = contents(out / "modem.bin");
  EXPECT_EQ(modemStream.size(), 7u + 200 * 21 + 5);
  EXPECT_EQ(contents(out / "loader.bin").size(), 7u + 9 + 5);
  const std::string source = contents(out / "image_data.cpp");
  // 4,212 bytes in six chunks of 702; 84 bytes per progress cell.
  EXPECT_NE(source.find("{702, 702, 702, 702, 702, 702}}"), std::string::npos);
  EXPECT_NE(source.find("loaderLength = 21;"), std::string::npos);
  EXPECT_NE(source.find("progressStep = 84;"), std::string::npos);
  const std::uint16_t crc =
      crcOfBytes({reinterpret_cast<const std::uint8_t*>(modemStream.data()), modemStream.size()});
  EXPECT_NE(source.find("expectedModemCodeCrc = " + std::to_string(crc) + ";"), std::string::npos);
}

TEST(ImageGenerator, FailsOnABadFileWithItsNameAndLine) {
  ScratchDirectory directory;
  directory.write("modem.hex", ":020000021000EC\n:020000021000ED\n:00000001FF\n");
  const auto file = (directory.path() / "modem.hex").string();
  const auto run =
      runProgram(KPZ_IMAGE_GEN, {(directory.path() / "out").string(), "--modem-hex=" + file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, file + ":2: bad checksum 0xED, expected 0xEC\n");
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "out" / "image_data.cpp"));
}

}  // namespace
}  // namespace kpz::tools
