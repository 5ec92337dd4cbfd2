// The images of a run placed in the program's image store: files of the
// largest size the store holds come out of it whole, with the chunk table, CRC
// and progress step the program uses; the build's own images stay as built.
#include "host/cli/firmware_files.h"

#include <gtest/gtest.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "firmware/hex_file.h"
#include "firmware/image_records.h"
#include "image/embedded_streams.h"
#include "image/image_store.h"

namespace kpz::host {
namespace {

using Stream = std::vector<std::uint8_t>;
namespace record_type = firmware::record_type;

// A sound image of exactly `total` bytes: runs of 255-byte Data records, the
// last record holding what is left, then the start and the end.
Stream imageOfBytes(std::size_t total, std::uint8_t seed) {
  Stream stream;
  std::uint16_t segment = 0x1000;
  auto open = [&stream, &segment] {
    firmware::appendRecord(stream, {.type = record_type::kExtendedSegmentAddress,
                                    .data = {static_cast<std::uint8_t>(segment >> 8), 0}});
    segment = static_cast<std::uint16_t>(segment + 0x1000);
  };
  open();
  unsigned offset = 0;
  constexpr std::size_t kTail = 9 + 5;  // start and end records
  while (stream.size() + kTail < total) {
    if (offset + 255 > 0x10000) {
      open();
      offset = 0;
    }
    const std::size_t count = std::min<std::size_t>(255, total - kTail - stream.size() - 5);
    Stream data(count);
    std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(seed + offset));
    firmware::appendRecord(stream, {.address = static_cast<std::uint16_t>(offset), .data = data});
    offset += static_cast<unsigned>(count);
  }
  firmware::appendRecord(stream,
                         {.type = record_type::kStartSegmentAddress, .data = {0x10, 0, 0, 0}});
  firmware::appendRecord(stream, {.type = record_type::kEndOfFile});
  return stream;
}

class StoreFill : public ::testing::Test {
 protected:
  // The store as built, given back after each test for the tests that follow.
  void SetUp() override { std::memcpy(saved_.get(), &imageStore, sizeof imageStore); }
  void TearDown() override { std::memcpy(&imageStore, saved_.get(), sizeof imageStore); }

  std::string write(const std::string& name, const Stream& stream) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kpz-store-fill-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << firmware::hexTextOf(stream);
    paths_.push_back(path);
    return path.string();
  }
  ~StoreFill() override {
    for (const auto& path : paths_) {
      std::filesystem::remove(path);
    }
  }

  std::unique_ptr<ImageStore> saved_ = std::make_unique<ImageStore>();
  std::vector<std::filesystem::path> paths_;
};

TEST_F(StoreFill, TheLargestImagesComeOutOfTheStoreWhole) {
  const Stream loader = imageOfBytes(65535, 1);
  const Stream modemCode = imageOfBytes(6 * 65535, 2);
  ASSERT_EQ(loader.size(), 65535u);
  ASSERT_EQ(modemCode.size(), 6u * 65535);
  const FirmwareLoad load = loadFirmware(write("l.hex", loader), write("m.hex", modemCode));
  ASSERT_TRUE(load.firmware) << load.error;
  EXPECT_FALSE(load.firmware->carriesTestFirmware());
  ASSERT_EQ(fillImageStore(*load.firmware), "");

  EXPECT_TRUE(loaderStream() == loader);
  EXPECT_TRUE(modemCodeStream() == modemCode);
  for (int entry = 0; entry < kModemCodeChunkCount; ++entry) {
    EXPECT_EQ(modemCodeChunks.length[entry], 65535);
  }
  // The program's own check passes, and the bar fills its 50 cells.
  imageCrcState = {};
  EXPECT_EQ(modemCodeCrc(), expectedModemCodeCrc);
  EXPECT_EQ(modemCode.size() / progressStep, 50u);
}

TEST_F(StoreFill, OneFileReplacesOneImage) {
  const Stream builtInModemCode = modemCodeStream();
  const std::uint16_t builtInCrc = expectedModemCodeCrc;
  const Stream loader = imageOfBytes(1000, 3);
  const FirmwareLoad load = loadFirmware(write("l.hex", loader), "");
  ASSERT_TRUE(load.firmware) << load.error;
  EXPECT_TRUE(load.firmware->carriesTestFirmware() == (*embeddedModemCodeFile == '\0'));
  ASSERT_EQ(fillImageStore(*load.firmware), "");
  EXPECT_TRUE(loaderStream() == loader);
  EXPECT_TRUE(modemCodeStream() == builtInModemCode);
  EXPECT_EQ(expectedModemCodeCrc, builtInCrc);

  // The simulated modem expects the file's loader byte for byte.
  modem::ModemConfig config;
  expectFirmware(*load.firmware, config);
  ASSERT_TRUE(config.expectedLoader);
  EXPECT_TRUE(*config.expectedLoader == loader);
  EXPECT_EQ(config.expectedModemCode != nullptr, *embeddedModemCodeFile != '\0');
}

TEST_F(StoreFill, TheBuildsOwnImagesStayAsBuilt) {
  const FirmwareLoad load = loadFirmware("", "");
  ASSERT_TRUE(load.firmware) << load.error;
  ASSERT_EQ(fillImageStore(*load.firmware), "");
  EXPECT_EQ(std::memcmp(saved_.get(), &imageStore, sizeof imageStore), 0);
}

TEST_F(StoreFill, AFileTheModemCannotReadIsRefused) {
  const FirmwareLoad missing = loadFirmware("/nonexistent/l.hex", "");
  EXPECT_FALSE(missing.firmware);
  EXPECT_EQ(missing.exitCode, EX_NOINPUT);
  Stream overlong = imageOfBytes(65536, 4);
  const FirmwareLoad tooBig = loadFirmware(write("big.hex", overlong), "");
  EXPECT_FALSE(tooBig.firmware);
  EXPECT_EQ(tooBig.exitCode, EX_DATAERR);
  EXPECT_NE(tooBig.error.find("more than the 65535 it may hold"), std::string::npos)
      << tooBig.error;
}

}  // namespace
}  // namespace kpz::host
