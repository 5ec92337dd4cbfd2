// The table-free CRC step and what the check catches.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "firmware/crc16.h"
#include "image/image_store.h"
#include "image/test_streams.h"

namespace kpz {
namespace {

// The program's step over any bytes, from a given value.
std::uint16_t crcFrom(std::uint16_t value, std::span<const std::uint8_t> bytes) {
  imageCrcState.imageCrc = value;
  for (const std::uint8_t byte : bytes) {
    crcAddByte(byte);
  }
  const std::uint16_t result = imageCrcState.imageCrc;
  imageCrcState = {};
  return result;
}

std::uint16_t crcOf(std::string_view text) {
  return crcFrom(0xFFFF, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(CrcAddByte, GivesTheCatalogueCheckValues) {
  // The CRC catalogue's CRC-16/MCRF4XX: check value 0x6F91 for "123456789".
  EXPECT_EQ(crcOf(""), 0xFFFF);
  EXPECT_EQ(crcOf("123456789"), 0x6F91);
  EXPECT_EQ(ImageCrcState{}.imageCrc, 0xFFFF);
}

TEST(CrcAddByte, EqualsTheBitSerialFormForEveryByteAndValue) {
  int mismatches = 0;
  for (unsigned value = 0; value <= 0xFFFF; ++value) {
    for (unsigned byte = 0; byte <= 0xFF; ++byte) {
      imageCrcState.imageCrc = static_cast<std::uint16_t>(value);
      crcAddByte(static_cast<std::uint8_t>(byte));
      const std::uint16_t expected = firmware::crcStepBitSerial(static_cast<std::uint16_t>(value),
                                                                static_cast<std::uint8_t>(byte));
      if (imageCrcState.imageCrc != expected && ++mismatches <= 5) {
        ADD_FAILURE() << std::hex << "value 0x" << value << ", byte 0x" << byte << ": 0x"
                      << imageCrcState.imageCrc << " instead of 0x" << expected;
      }
    }
  }
  imageCrcState = {};
  EXPECT_EQ(mismatches, 0);
}

// Changes to a copy of the modem code image, checked with the program's step.
// The CRC before every byte is kept, so a change at byte p costs a walk from p.
class ChangedModemCode : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_.reserve(image_.size() + 1);
    prefix_.push_back(0xFFFF);
    for (const std::uint8_t byte : image_) {
      prefix_.push_back(crcFrom(prefix_.back(), {&byte, 1}));
    }
  }

  // The CRC of the image with the given bits flipped (bit i is bit i % 8 of
  // byte i / 8: the order in which the reflected CRC takes them).
  std::uint16_t crcWithFlips(const std::vector<std::size_t>& bits) {
    std::size_t first = image_.size();
    for (const std::size_t bit : bits) {
      image_[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      first = std::min(first, bit / 8);
    }
    const std::uint16_t crc = crcFrom(prefix_[first], std::span(image_).subspan(first));
    for (const std::size_t bit : bits) {
      image_[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return crc;
  }

  std::uint16_t crcWithByte(std::size_t at, std::uint8_t delta) {
    image_[at] ^= delta;
    const std::uint16_t crc = crcFrom(prefix_[at], std::span(image_).subspan(at));
    image_[at] ^= delta;
    return crc;
  }

  std::size_t size() const { return image_.size(); }
  std::uint16_t sound() const { return prefix_.back(); }

 private:
  std::vector<std::uint8_t> image_ = testing::modemCodeStream();
  std::vector<std::uint16_t> prefix_;
};

TEST_F(ChangedModemCode, AnySingleChangedByteIsCaught) {
  ASSERT_EQ(sound(), expectedModemCodeCrc);
  // Both sides of every chunk boundary, the ends of the image, and a spread of
  // places between, each with a value of its own.
  std::set<std::size_t> places = {0, 1, size() - 2, size() - 1};
  std::size_t boundary = 0;
  for (int entry = 0; entry < kModemCodeChunkCount - 1; ++entry) {
    boundary += modemCodeChunks.length[entry];
    places.insert({boundary - 1, boundary});
  }
  for (std::size_t at = 0; at < size(); at += 3967) {
    places.insert(at);
  }
  std::mt19937 random(7);
  for (const std::size_t at : places) {
    const auto delta = static_cast<std::uint8_t>(1 + random() % 255);
    EXPECT_NE(crcWithByte(at, delta), sound()) << "byte " << at << " ^ " << int{delta};
  }
  // Every possible change of the last bytes.
  for (std::size_t at = size() - 4; at < size(); ++at) {
    for (unsigned delta = 1; delta <= 0xFF; ++delta) {
      EXPECT_NE(crcWithByte(at, static_cast<std::uint8_t>(delta)), sound()) << at;
    }
  }
}

TEST_F(ChangedModemCode, EveryBurstOfUpTo16BitsIsCaught) {
  // Every pattern of every burst length from 1 to 16 bits (first and last bit
  // flipped, any bits between), at each bit offset within a byte, near the end
  // of the image where a walk is short.
  const std::size_t start = 8 * (size() - 40);
  int missed = 0;
  for (std::size_t length = 1; length <= 16; ++length) {
    const std::size_t inner = length > 2 ? length - 2 : 0;
    for (std::size_t pattern = 0; pattern < (std::size_t{1} << inner); ++pattern) {
      for (std::size_t shift = 0; shift < 8; ++shift) {
        std::vector<std::size_t> bits = {start + shift};
        for (std::size_t i = 0; i < inner; ++i) {
          if ((pattern >> i & 1u) != 0) {
            bits.push_back(start + shift + 1 + i);
          }
        }
        if (length > 1) {
          bits.push_back(start + shift + length - 1);
        }
        if (crcWithFlips(bits) == sound() && ++missed <= 5) {
          ADD_FAILURE() << "burst of " << length << " bits, pattern " << pattern;
        }
      }
    }
  }
  EXPECT_EQ(missed, 0);
  // 16-bit bursts across each chunk boundary.
  std::size_t boundary = 0;
  for (int entry = 0; entry < kModemCodeChunkCount - 1; ++entry) {
    boundary += modemCodeChunks.length[entry];
    EXPECT_NE(crcWithFlips({8 * boundary - 8, 8 * boundary - 3, 8 * boundary + 7}), sound());
  }
}

TEST_F(ChangedModemCode, AnyOddNumberOfFlippedBitsIsCaught) {
  std::mt19937_64 random(11);
  for (const std::size_t count : {1u, 3u, 5u, 7u, 9u, 15u, 17u, 31u, 63u}) {
    for (int trial = 0; trial < 3; ++trial) {
      std::set<std::size_t> bits;
      while (bits.size() < count) {
        bits.insert(random() % (8 * size()));
      }
      EXPECT_NE(crcWithFlips({bits.begin(), bits.end()}), sound()) << count << " bits";
    }
  }
}

}  // namespace
}  // namespace kpz
