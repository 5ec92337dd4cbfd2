// The built-in firmware images: record streams generated from a fixed seed to
// a fixed layout of runs, with pseudo-random data bytes and one image
// descriptor record that the modem checks after the end record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/image_records.h"

namespace kpz::firmware {

// The descriptor record and its layout: wire/image_records.h.
using wire::kDescriptorLength;
using wire::kDescriptorSegment;

struct RunPlan {
  std::uint16_t segment = 0;
  std::uint32_t dataBytes = 0;
};

struct ImagePlan {
  std::string_view name;            // "loader" or "modem code", for messages
  std::array<std::uint8_t, 4> tag;  // of the descriptor
  std::vector<RunPlan> runs;
  std::uint16_t startCs = 0;
  std::uint16_t startIp = 0;
  std::uint64_t seed = 0;
};

ImagePlan builtInLoaderPlan();
ImagePlan builtInModemPlan();

// The modem code image is held in six chunks of these lengths (bytes).
inline constexpr std::array<std::uint16_t, 6> kBuiltInModemChunks = {59950, 60005, 60005,
                                                                     60005, 60005, 23744};

// Bytes per progress cell for the built-in modem code: 50 steps of 6,473
// (323,650 bytes) fit into its 323,714 bytes and a 51st does not.
inline constexpr std::uint16_t kBuiltInProgressStep = 6473;

// The raw record stream of an image.
std::vector<std::uint8_t> buildImage(const ImagePlan& plan);

// Reads a stream back against its plan: sound records, the runs, the start
// address and the descriptor as planned. Returns an error text, empty when
// the stream matches.
std::string checkImage(std::span<const std::uint8_t> stream, const ImagePlan& plan);

}  // namespace kpz::firmware
